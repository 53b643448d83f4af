// The desktop page's behaviour with a fake native side and a fake service, on fake timers.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { PNG } from 'pngjs'
import jsQR from 'jsqr'
import QRCode from 'qrcode'
import { createDesktop, NOT_STORED_MESSAGE } from '../src/desktop/desktop.js'
import { CONFIG_KEY } from '../src/desktop/format.js'

const WIFI = { name: 'wlp0s1', ip: '10.0.0.7', is_wireless: true }
const WIRED = { name: 'eth0', ip: '192.168.1.5', is_wireless: false }

// A service that answers the page's routes; `fail` names routes that fail ("network" or a status).
function fakeService() {
  const svc = {
    requests: [],
    scanned: false,
    files: [],
    uploads: [],
    fail: {},
    async fetch(url, init = {}) {
      const u = new URL(url)
      const method = init.method ?? 'GET'
      const key = `${method} ${u.pathname}`
      svc.requests.push({ key, body: init.body })
      const failure = svc.fail[key] ?? svc.fail[method + ' *']
      if (failure === 'network') throw new TypeError('Failed to fetch')
      const reply = (status, body) => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status })
      if (failure) return reply(failure, 'Internal Server Error')
      if (key === 'GET /api/is-scanned') return reply(200, { mode: 'send', scanned: svc.scanned })
      if (key === 'GET /api/files') return reply(200, { files: svc.files, timestamp: 1 })
      if (key === 'GET /api/uploads') return reply(200, { files: svc.uploads, timestamp: 1 })
      if (key === 'POST /api/mode') return reply(200, { mode: JSON.parse(init.body).mode, success: true })
      if (key === 'POST /api/files') {
        const path = JSON.parse(init.body).filePath
        if (path.includes('missing')) return reply(200, { message: 'Invalid file path', success: false })
        svc.files.push({ name: path.split('/').pop(), path, size: 1 })
        return reply(200, { success: true })
      }
      if (method === 'DELETE' && u.pathname.startsWith('/api/uploads/')) {
        const name = decodeURIComponent(u.pathname.slice('/api/uploads/'.length))
        svc.uploads = svc.uploads.filter((f) => f.name !== name)
        return reply(200, { success: true })
      }
      if (key === 'POST /api/uploads/clear') {
        svc.uploads = []
        return reply(200, { success: true })
      }
      return reply(404, '')
    },
    count(key) {
      return svc.requests.filter((r) => r.key === key).length
    },
    keys() {
      return svc.requests.map((r) => r.key)
    },
  }
  return svc
}

// The native side: answers commands from a table and records them in order.
function fakeNative({ ips = [WIFI], downloads = '/home/u/Downloads', start = () => 'Server started' } = {}) {
  const calls = []
  const answers = {
    get_local_ips: () => ips,
    get_downloads_dir: () => downloads,
    select_directory: () => native.directory,
    start_server_cmd: start,
    stop_server_cmd: () => null,
    open_file: () => null,
    open_folder: () => null,
  }
  const native = {
    calls,
    directory: null,
    dialog: null,
    aboutHandler: null,
    invoke: vi.fn(async (cmd, args) => {
      calls.push([cmd, args])
      return answers[cmd](args)
    }),
    listen: vi.fn(async (event, handler) => {
      calls.push(['listen', event])
      native.aboutHandler = handler
      return () => calls.push(['unlisten', event])
    }),
    openDialog: vi.fn(async (opts) => {
      calls.push(['dialog', opts])
      if (native.dialog instanceof Error) throw native.dialog
      return native.dialog
    }),
    names: () => calls.map((c) => c[0]),
  }
  return native
}

function makeUi() {
  const ui = {
    messages: [],
    confirmAnswer: true,
    confirms: [],
    notify: (type, text) => ui.messages.push([type, text]),
    confirm: async (title, text) => {
      ui.confirms.push([title, text])
      if (!ui.confirmAnswer) throw 'cancel'
    },
  }
  return ui
}

// Lets pending promise callbacks run without moving the fake clock.
const settle = () => vi.advanceTimersByTimeAsync(0)

let svc
let ui
beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  svc = fakeService()
  vi.stubGlobal('fetch', (url, init) => svc.fetch(url, init))
  ui = makeUi()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

// The real encoder finishes on real I/O, which fake timers cannot wait for; the QR tests use it.
const fakeQr = async (text) => `qr:${text}`

async function mounted(nativeOpts, { stored, makeQr = fakeQr } = {}) {
  if (stored !== undefined) localStorage.setItem(CONFIG_KEY, stored)
  const native = fakeNative(nativeOpts)
  const page = createDesktop({ invoke: native.invoke, listen: native.listen, openDialog: native.openDialog, ui, makeQr })
  await page.mount()
  await settle()
  return { page, native }
}

describe('first run and automatic start', () => {
  it('starts on the wireless address with port 8080 and the downloads folder, in order', async () => {
    const { page, native } = await mounted({ ips: [WIRED, WIFI] })
    expect(native.names()).toEqual(['listen', 'get_local_ips', 'get_downloads_dir', 'start_server_cmd'])
    expect(native.calls[3][1]).toEqual({ ip: '10.0.0.7', port: 8080, savePath: '/home/u/Downloads' })
    expect(page.serverRunning.value).toBe(true)
    expect(page.activeView.value).toBe('settings')
    expect(localStorage.getItem(CONFIG_KEY)).toBe('{"ip":"10.0.0.7","port":8080,"savePath":"/home/u/Downloads"}')
    expect(ui.messages).toEqual([['success', '服务启动成功']])
    expect(svc.keys()).toEqual([])

    await vi.advanceTimersByTimeAsync(1000)
    expect(svc.keys()).toEqual(['GET /api/files', 'GET /api/uploads'])
    await vi.advanceTimersByTimeAsync(999)
    expect(svc.count('GET /api/is-scanned')).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(svc.keys()).toEqual(['GET /api/files', 'GET /api/uploads', 'GET /api/is-scanned'])
    expect(svc.count('POST /api/mode')).toBe(0)
  })

  it('opens the stored view, starts and tells the service the mode', async () => {
    const stored = '{"ip":"192.168.1.20","port":9000,"savePath":"D:\\\\Inbox","activeView":"receive"}'
    const { page, native } = await mounted({ ips: [WIFI] }, { stored })
    expect(native.names()).toEqual(['listen', 'get_local_ips', 'start_server_cmd'])
    expect(native.calls[2][1]).toEqual({ ip: '192.168.1.20', port: 9000, savePath: 'D:\\Inbox' })
    expect(page.activeView.value).toBe('receive')
    expect(svc.requests[0]).toEqual({ key: 'POST /api/mode', body: '{"mode":"receive"}' })
    // saveConfig, then the start's own view store puts "activeView" back behind the rest
    expect(localStorage.getItem(CONFIG_KEY)).toBe(stored)
  })

  it('does not start without a downloads folder, and starts on "刷新" once a folder is chosen', async () => {
    const { page, native } = await mounted({ downloads: '' })
    expect(native.names()).toEqual(['listen', 'get_local_ips', 'get_downloads_dir'])
    expect(page.serverRunning.value).toBe(false)
    native.directory = '/srv/inbox'
    await page.browseSavePath()
    expect(localStorage.getItem(CONFIG_KEY)).toBe('{"ip":"10.0.0.7","port":8080,"savePath":"/srv/inbox"}')
    expect(page.serverRunning.value).toBe(false)
    await page.loadIps()
    await settle()
    expect(native.names().at(-1)).toBe('start_server_cmd')
    expect(page.serverRunning.value).toBe(true)
  })

  it('tries the automatic start once per page life, also after a failure', async () => {
    const fail = vi.fn(() => { throw 'Failed to bind 10.0.0.7:8080' })
    const { page, native } = await mounted({ start: fail })
    expect(fail).toHaveBeenCalledTimes(1)
    expect(ui.messages).toEqual([['error', '"Failed to bind 10.0.0.7:8080"']])
    expect(page.serverRunning.value).toBe(false)
    await page.loadIps()
    await page.loadConfig()
    await settle()
    expect(fail).toHaveBeenCalledTimes(1)
    expect(native.names().filter((n) => n === 'start_server_cmd')).toHaveLength(1)
  })

  it('a stored object without a folder neither asks for the downloads folder nor starts', async () => {
    const { page, native } = await mounted({}, { stored: '{"ip":"10.0.0.7","port":0}' })
    expect(native.names()).toEqual(['listen', 'get_local_ips'])
    expect(page.port.value).toBe(8080)
    expect(page.activeView.value).toBe('settings')
  })

  it('an unreadable stored text stops the loading but leaves the page usable', async () => {
    const { page, native } = await mounted({}, { stored: '{oops' })
    expect(native.names()).toEqual(['listen', 'get_local_ips'])
    expect(console.error).toHaveBeenCalledWith('Initialization error:', expect.any(SyntaxError))
    page.handleNavClick('send')
    expect(page.activeView.value).toBe('send')
    expect(localStorage.getItem(CONFIG_KEY)).toBe('{oops')
  })
})

describe('settings that cannot be stored', () => {
  // The web view takes a write at once and drops it a moment later when it cannot keep it on disk.
  function droppingStorage() {
    const items = new Map()
    return {
      getItem: (key) => (items.has(key) ? items.get(key) : null),
      setItem: (key, value) => {
        items.set(key, value)
        setTimeout(() => items.delete(key), 30)
      },
    }
  }

  it('says so once per page life, after the start and a view change; kept settings say nothing', async () => {
    for (const [storage, warnings] of [[localStorage, 0], [droppingStorage(), 1]]) {
      ui = makeUi()
      const native = fakeNative()
      const page = createDesktop({ invoke: native.invoke, listen: native.listen, openDialog: native.openDialog, ui,
                                   makeQr: fakeQr, storage })
      await page.mount()
      await vi.advanceTimersByTimeAsync(1500)
      await page.handleNavClick('receive')
      await vi.advanceTimersByTimeAsync(1500)
      expect(page.serverRunning.value).toBe(true)
      expect(ui.messages.filter(([, text]) => text === NOT_STORED_MESSAGE))
        .toEqual(Array(warnings).fill(['warning', NOT_STORED_MESSAGE]))
      page.unmount()
    }
  })
})

describe('port check before a start', () => {
  it.each([
    ['0', false], ['-1', false], ['65536', false], ['70000', false], ['1e999', false],
    ['1', true], ['65535', true], ['', true], ['80.5', true],
  ])('port field %j reaches the native side: %s', async (text, asked) => {
    const { page, native } = await mounted({ downloads: '' })
    page.savePath.value = '/srv/inbox'
    page.setPort(text)
    await page.startServer()
    const starts = native.calls.filter((c) => c[0] === 'start_server_cmd')
    if (asked) {
      expect(starts).toEqual([['start_server_cmd', { ip: '10.0.0.7', port: page.port.value, savePath: '/srv/inbox' }]])
    } else {
      expect(starts).toEqual([])
      expect(ui.messages).toEqual([['error', '端口号必须在 1 到 65535 之间']])
      expect(page.serverRunning.value).toBe(false)
      expect(localStorage.getItem(CONFIG_KEY)).toBeNull()
    }
  })

  it('a stored port out of range is refused by the automatic start too', async () => {
    const { page, native } = await mounted({}, { stored: '{"ip":"10.0.0.7","port":70000,"savePath":"/srv"}' })
    expect(native.names()).toEqual(['listen', 'get_local_ips'])
    expect(ui.messages).toEqual([['error', '端口号必须在 1 到 65535 之间']])
    expect(page.serverRunning.value).toBe(false)
  })
})

describe('navigation', () => {
  it('stores the view while stopped and posts nothing', async () => {
    const { page } = await mounted({ downloads: '' })
    await page.handleNavClick('receive')
    expect(localStorage.getItem(CONFIG_KEY)).toBe('{"activeView":"receive"}')
    expect(svc.count('POST /api/mode')).toBe(0)
  })

  it('posts the mode while running, but never for the settings view', async () => {
    const { page } = await mounted()
    await page.handleNavClick('send')
    await page.handleNavClick('settings')
    await page.handleNavClick('receive')
    expect(svc.requests.filter((r) => r.key === 'POST /api/mode').map((r) => r.body))
      .toEqual(['{"mode":"send"}', '{"mode":"receive"}'])
    expect(JSON.parse(localStorage.getItem(CONFIG_KEY)).activeView).toBe('receive')
  })

  it('logs a refused or failed mode post only', async () => {
    const { page } = await mounted()
    svc.fail['POST /api/mode'] = 500
    await page.handleNavClick('send')
    expect(console.error).toHaveBeenCalledWith('[handleNavClick] POST /api/mode failed:', 500, '')
    svc.fail['POST /api/mode'] = 'network'
    await page.handleNavClick('receive')
    expect(console.error).toHaveBeenCalledWith('[handleNavClick] fetch error:', expect.any(TypeError))
    expect(page.activeView.value).toBe('receive')
    expect(ui.messages).toEqual([['success', '服务启动成功']])
  })
})

describe('QR codes', () => {
  const decode = (dataUrl) => {
    const png = PNG.sync.read(Buffer.from(dataUrl.split(',')[1], 'base64'))
    return { size: png.width, height: png.height, text: jsQR(new Uint8ClampedArray(png.data), png.width, png.height)?.data }
  }
  const pixels = (dataUrl) => PNG.sync.read(Buffer.from(dataUrl.split(',')[1], 'base64')).data
  const drawn = (modules) => {
    const side = (modules.size + 8) * 4
    const out = Buffer.alloc(side * side * 4, 0xff)
    for (let y = 0; y < side; y++) {
      for (let x = 0; x < side; x++) {
        const row = Math.floor(y / 4) - 4
        const col = Math.floor(x / 4) - 4
        const dark = row >= 0 && col >= 0 && row < modules.size && col < modules.size && modules.get(row, col)
        if (dark) out.fill(0, (y * side + x) * 4, (y * side + x) * 4 + 3)
      }
    }
    return out
  }

  it('makes both codes at the start, sized 4 pixels a module with a 4-module quiet zone', async () => {
    // The encoder finishes on real I/O: leave setImmediate real and wait on it, a bounded number of turns.
    vi.useRealTimers()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
    const native = fakeNative({ ips: [WIRED] })
    const page = createDesktop({ invoke: native.invoke, listen: native.listen, ui })
    await page.mount()
    for (let i = 0; i < 2000 && ui.messages.length === 0; i++) await new Promise((r) => setImmediate(r))
    expect(ui.messages).toEqual([['success', '服务启动成功']])
    for (const [img, mode] of [[page.qrSend.value, 'send'], [page.qrReceive.value, 'receive']]) {
      expect(img).toMatch(/^data:image\/png;base64,/)
      const text = `http://192.168.1.5:8080/api/scan?mode=${mode}`
      const { version, errorCorrectionLevel } = QRCode.create(text)
      expect(errorCorrectionLevel.bit).toBe(QRCode.create(text, { errorCorrectionLevel: 'M' }).errorCorrectionLevel.bit)
      const got = decode(img)
      expect(got.text).toBe(text)
      expect(got.size).toBe((4 * version + 17 + 8) * 4)
      expect(got.height).toBe(got.size)
      // Pixel for pixel, the symbol of level M drawn here from its modules: 4 pixels a module,
      // 4 light modules around, opaque black on opaque white.
      expect(pixels(img).equals(drawn(QRCode.create(text, { errorCorrectionLevel: 'M' }).modules))).toBe(true)
    }
  })

  it('a failing encoder is logged and the start goes on', async () => {
    const native = fakeNative()
    const page = createDesktop({
      invoke: native.invoke, listen: native.listen, ui,
      makeQr: async () => { throw new Error('too long') },
    })
    await page.mount()
    await settle()
    expect(page.serverRunning.value).toBe(true)
    expect(page.qrSend.value).toBe('')
    expect(console.error).toHaveBeenCalledWith('QR code generation failed:', expect.any(Error))
    expect(ui.messages).toEqual([['success', '服务启动成功']])
  })
})

describe('scan poll and list refresh', () => {
  it('follows the service, keeps one list timer and keeps refreshing after a loss', async () => {
    const { page } = await mounted()
    await vi.advanceTimersByTimeAsync(1000) // the first lists
    svc.requests.length = 0

    await vi.advanceTimersByTimeAsync(1000) // first poll at 2000 ms
    expect(page.phoneConnected.value).toBe(false)
    expect(svc.keys()).toEqual(['GET /api/is-scanned'])

    svc.scanned = true
    await vi.advanceTimersByTimeAsync(2000)
    expect(page.phoneConnected.value).toBe(true)
    svc.requests.length = 0
    await vi.advanceTimersByTimeAsync(6000) // three polls, two list ticks
    expect(svc.count('GET /api/files')).toBe(2)
    expect(svc.count('GET /api/uploads')).toBe(2)

    svc.scanned = false
    await vi.advanceTimersByTimeAsync(2000)
    expect(page.phoneConnected.value).toBe(false)
    svc.scanned = true
    await vi.advanceTimersByTimeAsync(2000)
    expect(page.phoneConnected.value).toBe(true)
    svc.requests.length = 0
    await vi.advanceTimersByTimeAsync(12000)
    expect(svc.count('GET /api/files')).toBe(4) // one list timer, never two
  })

  it('keeps the shown lists while a refresh brings the same entries, and takes a changed one', async () => {
    const { page } = await mounted()
    const entry = (name) => ({ name, size: 1, path: `/x/${name}`, received_at: 't', status: 'success' })
    svc.uploads = [entry('a.txt'), entry('b.txt')]
    svc.files = [{ name: 'f', path: '/f', size: 1 }]
    svc.scanned = true
    await vi.advanceTimersByTimeAsync(2000)
    const [shown, offered] = [page.receivedFiles.value, page.sharedFiles.value]
    expect(shown.map((f) => f.name)).toEqual(['a.txt', 'b.txt'])
    await vi.advanceTimersByTimeAsync(6000) // two list ticks with the same answers
    expect(svc.count('GET /api/uploads')).toBeGreaterThanOrEqual(3)
    expect(page.receivedFiles.value).toBe(shown)
    expect(page.sharedFiles.value).toBe(offered)

    svc.uploads = [entry('a.txt'), { ...entry('b.txt'), size: 2 }]
    await vi.advanceTimersByTimeAsync(3000)
    expect(page.receivedFiles.value.map((f) => f.size)).toEqual([1, 2])
    svc.uploads = []
    await vi.advanceTimersByTimeAsync(3000)
    expect(page.receivedFiles.value).toEqual([])
  })

  it('keeps the badge and the lists when the service cannot be reached', async () => {
    const { page } = await mounted()
    svc.uploads = [{ name: 'a.txt', size: 1, path: '/x/a.txt', received_at: 't', status: 'success' }]
    svc.scanned = true
    await vi.advanceTimersByTimeAsync(2000)
    expect(page.phoneConnected.value).toBe(true)
    expect(page.receivedFiles.value).toHaveLength(1)
    svc.fail['GET *'] = 'network'
    await vi.advanceTimersByTimeAsync(6000)
    expect(page.phoneConnected.value).toBe(true)
    expect(page.receivedFiles.value).toHaveLength(1)
    delete svc.fail['GET *']
    svc.fail['GET /api/is-scanned'] = 502 // a body that is not JSON
    svc.scanned = false
    await vi.advanceTimersByTimeAsync(2000)
    expect(page.phoneConnected.value).toBe(true)
  })

  it('a stop clears everything, and a restart begins the poll again', async () => {
    const { page, native } = await mounted()
    svc.files = [{ name: 'f', path: '/f', size: 1 }]
    svc.scanned = true
    await vi.advanceTimersByTimeAsync(2000)
    expect(page.sharedFiles.value).toHaveLength(1)
    await page.stopServer()
    expect(native.names().at(-1)).toBe('stop_server_cmd')
    expect([page.serverRunning.value, page.phoneConnected.value, page.qrSend.value, page.qrReceive.value])
      .toEqual([false, false, '', ''])
    expect([page.sharedFiles.value, page.receivedFiles.value]).toEqual([[], []])
    expect(ui.messages.at(-1)).toEqual(['info', '服务已停止'])
    svc.requests.length = 0
    await vi.advanceTimersByTimeAsync(10000)
    expect(svc.keys()).toEqual([])

    await page.startServer()
    expect(page.phoneConnected.value).toBe(false)
    expect(page.qrSend.value).not.toBe('')
    await vi.advanceTimersByTimeAsync(1999)
    expect(svc.count('GET /api/is-scanned')).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(svc.count('GET /api/is-scanned')).toBe(1)
    expect(page.phoneConnected.value).toBe(true)
  })
})

describe('send view', () => {
  it('offers the chosen files one after another, each with its own message', async () => {
    const { page, native } = await mounted()
    await vi.advanceTimersByTimeAsync(1000)
    native.dialog = ['/d/one.txt', '/d/missing.bin', 'C:\\d\\three.pdf']
    svc.requests.length = 0
    await page.selectFiles()
    expect(native.calls.at(-1)).toEqual(['dialog', { multiple: true, title: '选择要发送的文件' }])
    expect(svc.requests.map((r) => r.body)).toEqual([
      '{"filePath":"/d/one.txt"}', '{"filePath":"/d/missing.bin"}', '{"filePath":"C:\\\\d\\\\three.pdf"}',
    ])
    expect(ui.messages.slice(1)).toEqual([
      ['success', '已添加文件: one.txt'], ['error', '添加失败: Invalid file path'], ['success', '已添加文件: three.pdf'],
    ])
    expect(page.sharedFiles.value).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(499)
    expect(svc.count('GET /api/files')).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(page.sharedFiles.value).toHaveLength(2)
  })

  it.each([
    ['a cancelled dialog sends nothing', null, [], 0],
    ['one path works like a list of one', '/d/solo.txt', [['success', '已添加文件: solo.txt']], 1],
    ['a path ending in a separator shows the whole path', '/d/dir/', [['success', '已添加文件: /d/dir/']], 1],
  ])('%s', async (_, answer, messages, posts) => {
    const { page, native } = await mounted()
    native.dialog = answer
    ui.messages.length = 0
    await page.selectFiles()
    expect(ui.messages).toEqual(messages)
    expect(svc.count('POST /api/files')).toBe(posts)
  })

  it('reports a failing dialog and a failing request', async () => {
    const { page, native } = await mounted()
    ui.messages.length = 0
    native.dialog = new Error('no portal')
    await page.selectFiles()
    expect(ui.messages).toEqual([['error', '打开文件对话框失败']])
    expect(console.error).toHaveBeenCalledWith('[selectFiles] dialog error:', native.dialog)

    ui.messages.length = 0
    native.dialog = ['/d/a', '/d/b']
    svc.fail['POST /api/files'] = 'network'
    await page.selectFiles()
    expect(ui.messages).toEqual([['error', '添加文件失败: Failed to fetch'], ['error', '添加文件失败: Failed to fetch']])
    svc.fail['POST /api/files'] = 500 // an unreadable reply
    ui.messages.length = 0
    native.dialog = '/d/c'
    await page.selectFiles()
    expect(ui.messages[0][1]).toMatch(/^添加文件失败: /)
  })
})

describe('receive view: delete and clear', () => {
  const entry = (name) => ({ name, size: 3, path: `/in/${name}`, received_at: '2026-01-01 10:00:00', status: 'success' })

  async function withUploads(names) {
    const m = await mounted()
    svc.uploads = names.map(entry)
    await vi.advanceTimersByTimeAsync(1000)
    expect(m.page.receivedFiles.value).toHaveLength(names.length)
    ui.messages.length = 0
    svc.requests.length = 0
    return m
  }

  it('deletes with the name percent-encoded and reports it once the service agreed', async () => {
    const { page } = await withUploads(['报告 (1).pdf', 'b.txt'])
    await page.deleteReceived(page.receivedFiles.value[0])
    expect(ui.confirms).toEqual([['确认删除', '确定要删除 "报告 (1).pdf" 吗？']])
    expect(svc.requests[0].key).toBe('DELETE /api/uploads/%E6%8A%A5%E5%91%8A%20(1).pdf')
    expect(page.receivedFiles.value.map((f) => f.name)).toEqual(['b.txt'])
    expect(ui.messages).toEqual([['success', '已删除']])
  })

  it('clears once the service agreed', async () => {
    const { page } = await withUploads(['a', 'b'])
    await page.clearReceived()
    expect(ui.confirms).toEqual([['确认清空', '确定要清空所有接收记录吗？']])
    expect(svc.keys()).toEqual(['POST /api/uploads/clear'])
    expect(page.receivedFiles.value).toEqual([])
    expect(ui.messages).toEqual([['success', '已清空']])
  })

  it('cancelling either box sends nothing and changes nothing', async () => {
    const { page } = await withUploads(['a'])
    ui.confirmAnswer = false
    await page.deleteReceived(page.receivedFiles.value[0])
    await page.clearReceived()
    expect(svc.keys()).toEqual([])
    expect(ui.messages).toEqual([])
    expect(page.receivedFiles.value).toHaveLength(1)
  })

  it.each([
    ['no answer', 'network'],
    ['an error status', 500],
  ])('on %s, shows an error, keeps the list and refreshes it', async (_, failure) => {
    const { page } = await withUploads(['a', 'b'])
    svc.fail['DELETE /api/uploads/a'] = failure
    svc.fail['POST /api/uploads/clear'] = failure
    svc.uploads.push(entry('c')) // arrived meanwhile: the refresh shows it
    await page.deleteReceived(page.receivedFiles.value[0])
    await settle()
    expect(ui.messages).toEqual([['error', '删除失败']])
    expect(svc.keys()).toEqual(['DELETE /api/uploads/a', 'GET /api/uploads'])
    expect(page.receivedFiles.value.map((f) => f.name)).toEqual(['a', 'b', 'c'])

    ui.messages.length = 0
    await page.clearReceived()
    await settle()
    expect(ui.messages).toEqual([['error', '清空失败']])
    expect(page.receivedFiles.value.map((f) => f.name)).toEqual(['a', 'b', 'c'])
  })

  it('an answer without success counts as a failure', async () => {
    const { page } = await withUploads(['a'])
    vi.stubGlobal('fetch', async (url, init) =>
      init?.method === 'DELETE' ? new Response('{"success":false}') : svc.fetch(url, init))
    await page.deleteReceived(page.receivedFiles.value[0])
    expect(ui.messages).toEqual([['error', '删除失败']])
    expect(page.receivedFiles.value).toHaveLength(1)
  })

  it('opens a file and its folder through the native side', async () => {
    const { page, native } = await withUploads(['a'])
    await page.openReceivedFile('/in/a')
    await page.openReceivedFolder('/in/a')
    expect(native.calls.slice(-2)).toEqual([['open_file', { path: '/in/a' }], ['open_folder', { path: '/in/a' }]])
  })
})

describe('About', () => {
  it('opens on the event, in any state, and the subscription ends at unmount', async () => {
    const { page, native } = await mounted({ downloads: '' })
    native.aboutHandler({ event: 'show-about-dialog', payload: null })
    expect(page.showAbout.value).toBe(true)
    page.showAbout.value = false
    native.aboutHandler({ event: 'show-about-dialog', payload: { any: 1 } })
    expect(page.showAbout.value).toBe(true)
    page.unmount()
    expect(native.calls.at(-1)).toEqual(['unlisten', 'show-about-dialog'])
  })
})

describe('native commands', () => {
  it('a command rejected by the native side fails with its error text, shown in JSON form', async () => {
    const { nativeInvoke } = await import('../src/desktop/desktop.js')
    const { failureText } = await import('../src/desktop/format.js')
    window.webkit = { messageHandlers: { parcelora: { postMessage: async () => { throw new Error('保存路径不存在: C:\\x') } } } }
    try {
      const err = await nativeInvoke('start_server_cmd', {}).catch((e) => e)
      expect(err).toBe('保存路径不存在: C:\\x')
      expect(failureText(err)).toBe('"保存路径不存在: C:\\\\x"')
      window.webkit.messageHandlers.parcelora.postMessage = async (m) => ({ echoed: m })
      expect(await nativeInvoke('get_local_ips', {})).toEqual({ echoed: { cmd: 'get_local_ips', args: {} } })
    } finally {
      delete window.webkit
    }
  })
})
