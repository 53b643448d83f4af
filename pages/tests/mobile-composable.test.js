// @vitest-environment node
// The phone page's state and behaviour without a browser: requests, uploads, the confirm box and
// the clock are the test's own.
import { describe, expect, it, vi } from 'vitest'
import { createMobile } from '../src/mobile/mobile.js'

const settle = () => new Promise((resolve) => setImmediate(resolve))

// Timers that run only when the test moves the clock.
function manualClock(start = 1_000_000) {
  let now = start
  let lastId = 0
  const timers = new Map()
  return {
    now: () => now,
    setTimeout: (fn, ms) => {
      timers.set(++lastId, { at: now + ms, fn })
      return lastId
    },
    clearTimeout: (id) => timers.delete(id),
    pending: () => timers.size,
    async advance(ms) {
      const end = now + ms
      for (;;) {
        await settle()
        const [id, next] = [...timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0] ?? []
        if (!next) break
        timers.delete(id)
        now = next.at
        next.fn()
      }
      now = end
      await settle()
    },
  }
}

// The service's answers by address; an address in `held` waits until the test lets it go.
function fakeHttp({ mode = 'send', timestamp = 100, files = [], uploads = [] } = {}) {
  const http = {
    state: { mode, timestamp, files, uploads },
    requests: [],
    held: new Map(),
    hold(address) {
      let release
      const gate = new Promise((resolve) => { release = resolve })
      http.held.set(address, { gate, release })
      return () => { http.held.delete(address); release() }
    },
    async getJsonObject(address) {
      http.requests.push(`GET ${address}`)
      await http.held.get(address)?.gate
      if (address === '/api/mode') return { mode: http.state.mode, timestamp: http.state.timestamp }
      if (address === '/api/files') return { files: http.state.files }
      if (address === '/api/uploads') return { files: http.state.uploads }
      throw new Error('no answer')
    },
    async deleteEntry(address) {
      http.requests.push(`DELETE ${address}`)
    },
  }
  return http
}

function phone({ http = fakeHttp(), upload = vi.fn(async () => {}), confirm = () => true, userAgent = 'Android' } = {}) {
  const clock = manualClock()
  const download = vi.fn()
  const m = createMobile({ http, upload, download, confirm, clock, userAgent })
  return { m, http, clock, upload, download }
}

describe('mode following', () => {
  it('takes the other side at once, then switches on a stamped change through the 600 ms overlay', async () => {
    const { m, http, clock } = phone()
    m.mount('10.0.0.7')
    await clock.advance(0)
    expect([m.mobileMode.value, m.connected.value, m.hostName.value]).toEqual(['receive', true, '10.0.0.7'])
    Object.assign(http.state, { mode: 'receive', timestamp: 200 })
    await clock.advance(3000)
    expect([m.switching.value, m.switchTarget.value, m.mobileMode.value]).toEqual([true, 'send', 'receive'])
    await clock.advance(600)
    expect([m.switching.value, m.mobileMode.value]).toEqual([false, 'send'])
    expect(http.requests).toEqual(['GET /api/mode', 'GET /api/files', 'GET /api/mode', 'GET /api/uploads'])
  })

  it('lets a slow poll delay the next one: the mode is never asked twice at once', async () => {
    const { m, http, clock } = phone()
    m.mount('h')
    await clock.advance(0)
    http.requests.length = 0
    const release = http.hold('/api/mode')
    await clock.advance(3000)
    await clock.advance(7000)
    expect(http.requests).toEqual(['GET /api/mode'])
    release()
    await clock.advance(0)
    // Its time is long past: the next poll follows the late one's list read at once, then the
    // 3000 ms pace takes over again.
    expect(http.requests).toEqual(['GET /api/mode', 'GET /api/files', 'GET /api/mode', 'GET /api/files'])
    await clock.advance(2999)
    expect(http.requests).toHaveLength(4)
    await clock.advance(1)
    expect(http.requests).toHaveLength(6)
  })

  it('keeps the 3000 ms pace from the start of each poll while the answers are quick', async () => {
    const { m, http, clock } = phone()
    m.mount('h')
    await clock.advance(9000)
    expect(http.requests.filter((r) => r === 'GET /api/mode')).toHaveLength(4) // the load and 3 polls
  })
})

describe('unmounting', () => {
  it('clears every timer: the poll, the switch of the overlay and the reset of a batch', async () => {
    const { m, http, clock } = phone({ http: fakeHttp({ mode: 'receive' }) })
    m.mount('h')
    await clock.advance(1000)
    await m.chooseFiles([{ name: 'a.txt', size: 1 }])
    expect(m.uploadStatus.value).toBe('success')
    Object.assign(http.state, { mode: 'send', timestamp: 200 })
    await clock.advance(2000)
    expect(m.switching.value).toBe(true)
    expect(clock.pending()).toBe(3)
    m.unmount()
    expect(clock.pending()).toBe(0)
    const asked = http.requests.length
    await clock.advance(60000)
    expect([m.switching.value, m.mobileMode.value, m.uploadStatus.value]).toEqual([true, 'send', 'success'])
    expect(http.requests).toHaveLength(asked)
  })

  it('starts no timer afterwards when a batch ends after the page has gone', async () => {
    let finish
    const upload = vi.fn(() => new Promise((resolve) => { finish = resolve }))
    const { m, clock } = phone({ http: fakeHttp({ mode: 'receive' }), upload })
    m.mount('h')
    const batch = m.chooseFiles([{ name: 'a.txt', size: 1 }])
    m.unmount()
    finish()
    await batch
    expect(clock.pending()).toBe(0)
  })
})

describe('actions through the injected parts', () => {
  it.each([
    ['receive', 'DELETE /api/files/a%20b%231.txt'],
    ['send', 'DELETE /api/uploads/a%20b%231.txt'],
  ])('removes a row in the %s view with a DELETE of its list, after asking', async (view, request) => {
    const confirm = vi.fn(() => true)
    const files = [{ name: 'a b#1.txt', size: 1 }, { name: 'b', size: 2 }]
    const { m, http, clock } = phone({ http: fakeHttp({ mode: view === 'receive' ? 'send' : 'receive', files, uploads: files }), confirm })
    m.mount('h')
    await clock.advance(0)
    await m.removeFile('a b#1.txt')
    expect(confirm).toHaveBeenCalledWith('确定要删除 "a b#1.txt" 吗？')
    expect(http.requests.at(-1)).toBe(request)
    expect(m.fileList.value.map((f) => f.name)).toEqual(['b'])
  })

  it('sends nothing and keeps the row when the box is cancelled', async () => {
    const { m, http, clock } = phone({ http: fakeHttp({ files: [{ name: 'a', size: 1 }] }), confirm: () => false })
    m.mount('h')
    await clock.advance(0)
    await m.removeFile('a')
    expect(http.requests.some((r) => r.startsWith('DELETE'))).toBe(false)
    expect(m.fileList.value).toHaveLength(1)
  })

  it('uploads the chosen files one at a time with the batch progress, and resets 3000 ms after', async () => {
    const seen = []
    const upload = vi.fn(async (file, onProgress) => {
      onProgress(file.size / 2)
      seen.push(m.uploadProgress.value)
    })
    const { m, clock } = phone({ upload })
    const files = [{ name: 'a', size: 100 }, { name: 'b', size: 300 }]
    await m.chooseFiles(files)
    expect(upload.mock.calls.map(([file]) => file)).toEqual(files)
    expect(seen).toEqual([13, 63])
    expect([m.uploadStatus.value, m.uploadProgress.value, m.uploading.value]).toEqual(['success', 100, false])
    expect(m.fileKey(files[0])).not.toBe(m.fileKey(files[1]))
    expect(m.fileKey(files[0])).toBe(m.fileKey(files[0]))
    await clock.advance(2999)
    expect(m.selectedFiles.value).toHaveLength(2)
    await clock.advance(1)
    expect([m.uploadStatus.value, m.selectedFiles.value]).toEqual(['idle', []])
  })

  it.each([
    ['Mozilla/5.0 (Linux; Android 14)', false],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)', true],
  ])('downloads with the clock\'s time in the address on %s', (userAgent, ios) => {
    const clock = manualClock(1234)
    const download = vi.fn()
    createMobile({ http: fakeHttp(), clock, download, userAgent, confirm: () => true, upload: vi.fn() }).downloadFile('报告 #1.pdf')
    expect(download).toHaveBeenCalledWith('/api/download/%E6%8A%A5%E5%91%8A%20%231.pdf?t=1234', '报告 #1.pdf', ios)
  })
})
