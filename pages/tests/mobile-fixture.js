// Test doubles for the phone page: a scripted service behind fetch and a hand-driven XMLHttpRequest.
import { vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
export { flushPromises }
import MobileApp from '../src/mobile/MobileApp.vue'

// The service as the phone page sees it through fetch. `down` makes every request fail to connect,
// an address in `garbled` answers a body that is not a JSON object, and `hold` keeps matching
// requests pending until released.
export function fakeService({ mode = 'send', timestamp = 100, files = [], uploads = [] } = {}) {
  const service = { mode, timestamp, files, uploads, down: false, garbled: new Set(), requests: [], held: [] }
  service.hold = (prefix) => { service.holdPrefix = prefix }
  service.release = () => { service.holdPrefix = null; for (const r of service.held.splice(0)) r() }
  const answer = (body) => ({ ok: true, status: 200, json: async () => body })
  service.fetch = vi.fn(async (url, options = {}) => {
    const request = `${options.method ?? 'GET'} ${url}`
    service.requests.push(request)
    if (service.holdPrefix && request.startsWith(service.holdPrefix)) {
      await new Promise((resolve) => service.held.push(resolve))
    }
    if (service.down) throw new TypeError('Failed to fetch')
    if (service.garbled.has(url)) return { ok: true, status: 200, json: async () => ['not', 'an', 'object'] }
    if (request === 'GET /api/mode') return answer({ mode: service.mode, timestamp: service.timestamp })
    if (request === 'GET /api/files') return answer({ files: service.files, timestamp: 1 })
    if (request === 'GET /api/uploads') return answer({ files: service.uploads, timestamp: 1 })
    if (request.startsWith('DELETE ')) return answer({ success: true })
    return { ok: false, status: 404, json: async () => { throw new SyntaxError('no body') } }
  })
  return service
}

export class FakeXHR {
  static sent = []
  constructor() {
    this.upload = {}
    this.aborted = false
  }
  open(method, url, async) {
    Object.assign(this, { method, url, async })
  }
  send(body) {
    this.body = body
    FakeXHR.sent.push(this)
  }
  abort() {
    this.aborted = true
    this.onabort?.()
  }
  get file() {
    return this.body.get('file')
  }
  progress(loaded, lengthComputable = true) {
    this.upload.onprogress?.({ lengthComputable, loaded, total: lengthComputable ? loaded : 0 })
  }
  respond(status, text = '{"success":true}') {
    this.status = status
    this.responseText = text
    this.onload?.()
  }
  networkError() {
    this.onerror?.()
  }
}

const mounted = []

export async function mountPhone(service, { userAgent } = {}) {
  FakeXHR.sent = []
  vi.stubGlobal('fetch', service.fetch)
  vi.stubGlobal('XMLHttpRequest', FakeXHR)
  if (userAgent) vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent)
  const wrapper = mount(MobileApp, { attachTo: document.body })
  mounted.push(wrapper)
  await flushPromises()
  return wrapper
}

// For afterEach: unmounts what a test left mounted and puts clocks and globals back.
export function cleanUpPhones() {
  for (const wrapper of mounted.splice(0)) if (wrapper.vm) wrapper.unmount()
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
}

export function textFile(name, size) {
  return new File(['x'.repeat(size)], name, { type: 'text/plain' })
}

// Sets the input's chosen files the way the browser's chooser does and fires its change event.
export async function chooseFiles(wrapper, files) {
  const input = wrapper.get('#mobile-file-input')
  Object.defineProperty(input.element, 'files', { value: files, configurable: true })
  await input.trigger('change')
  await flushPromises()
}

// Fake clocks for the page's timers; setImmediate stays real so that flushPromises works.
export function useFakeClock() {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
}

export async function tick(ms) {
  await vi.advanceTimersByTimeAsync(ms)
  await flushPromises()
}
