// The desktop page reaches the service only through the fetch it is given.
import { afterEach, expect, it, vi } from 'vitest'
import { createDesktop } from '../src/desktop/desktop.js'

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

it('sends every request to the service through the injected fetch', async () => {
  vi.useFakeTimers()
  vi.stubGlobal('fetch', () => { throw new Error('the global fetch was used') })
  const requests = []
  const fetch = vi.fn(async (url, init = {}) => {
    const { pathname } = new URL(url)
    requests.push(`${init.method ?? 'GET'} ${pathname}`)
    if (pathname === '/api/is-scanned') return Response.json({ scanned: true })
    if (pathname.endsWith('files') || pathname === '/api/uploads') return Response.json({ files: [{ name: 'a', size: 1 }] })
    return Response.json({ success: true })
  })
  const answers = { get_local_ips: [{ name: 'wlan0', ip: '10.0.0.7', is_wireless: true }], get_downloads_dir: '/d', start_server_cmd: 'ok' }
  const storage = new Map()
  const page = createDesktop({
    fetch,
    invoke: async (cmd) => answers[cmd] ?? null,
    listen: async () => () => {},
    openDialog: async () => ['/d/x.txt'],
    makeQr: async (text) => text,
    ui: { notify: () => {}, confirm: async () => {} },
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v), removeItem: (k) => storage.delete(k) },
  })
  await page.mount()
  await page.handleNavClick('receive')
  await vi.advanceTimersByTimeAsync(5000)
  await page.selectFiles()
  await page.deleteReceived({ name: 'a' })
  await page.clearReceived()
  expect(new Set(requests)).toEqual(new Set([
    'POST /api/mode', 'GET /api/is-scanned', 'GET /api/files', 'GET /api/uploads', 'POST /api/files',
    'DELETE /api/uploads/a', 'POST /api/uploads/clear',
  ]))
  page.unmount()
})
