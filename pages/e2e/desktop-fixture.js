// The desktop page in Debian's Chromium, served from dist/ on 127.0.0.1, with a test double of the
// native bridge that starts and stops the real service through the service harness.
import http from 'node:http'
import { readFile, mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { chromium } from 'playwright-core'
import { PNG } from 'pngjs'
import jsQR from 'jsqr'
import { startHarness, repoRoot, chromiumPath, chromiumArgs, chromiumEnv } from './harness.js'

const distDir = path.join(repoRoot, 'dist')
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' }

export function serveDist() {
  const server = http.createServer(async (req, res) => {
    const urlPath = new URL(req.url, 'http://x').pathname
    const rel = urlPath === '/' ? 'index.html' : decodeURIComponent(urlPath).replace(/^\/+/, '')
    const file = path.join(distDir, rel)
    if (!file.startsWith(distDir + path.sep)) return res.writeHead(404).end()
    try {
      const body = await readFile(file)
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' }).end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

// A loopback address of its own for each run, so that the page's default port 8080 is free on it.
export function loopbackAddress() {
  const b = () => 1 + Math.floor(Math.random() * 250)
  return `127.${b()}.${b()}.${b()}`
}

export const PHONE_UA =
  'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1'

export async function setUp() {
  const server = await serveDist()
  const origin = `http://127.0.0.1:${server.address().port}`
  const harness = startHarness({ windowOrigin: origin })
  const browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs, env: chromiumEnv })
  const temp = await mkdtemp(path.join(tmpdir(), 'parcelora-desktop-e2e-'))
  return {
    origin, harness, browser, temp,
    async tearDown() {
      await browser.close()
      await harness.stop()
      await harness.close()
      await new Promise((resolve) => server.close(resolve))
      await rm(temp, { recursive: true, force: true })
    },
  }
}

// Opens the desktop page with a bridge double. `native` may override answers per command; every
// command the page sends is recorded in `calls` in order, and answers come back as the WebKit bridge
// gives them: the JSON value, or a rejection with an Error carrying the command's error text.
export async function openPage(env, { ips, downloads = '', stored, native = {} } = {}) {
  const context = await env.browser.newContext({ viewport: { width: 900, height: 700 } })
  const page = await context.newPage()
  const calls = []
  const requests = []
  page.on('request', (r) => requests.push({ method: r.method(), url: r.url(), at: Date.now(), body: r.postData() }))
  const started = []
  const commands = {
    event_listen: () => null,
    event_unlisten: () => null,
    get_local_ips: () => ips,
    get_downloads_dir: () => downloads,
    select_directory: () => null,
    dialog_open: () => null,
    open_file: () => null,
    open_folder: () => null,
    start_server_cmd: async ({ ip, port, savePath }) => {
      const r = await env.harness.start(ip, port, savePath)
      if (!r.ok) throw r.error
      started.push({ ...r, at: Date.now() })
      return r.answer
    },
    stop_server_cmd: async () => {
      await env.harness.stop()
      return null
    },
    ...native,
  }
  await page.exposeFunction('__parceloraNative', async (message) => {
    calls.push(message)
    try {
      return { ok: true, value: (await commands[message.cmd](message.args)) ?? null }
    } catch (e) {
      return { ok: false, error: typeof e === 'string' ? e : String(e?.message ?? e) }
    }
  })
  await page.addInitScript((storedText) => {
    window.webkit = {
      messageHandlers: {
        parcelora: {
          async postMessage(message) {
            const r = await window.__parceloraNative(message)
            if (r.ok) return r.value
            throw new Error(r.error)
          },
        },
      },
    }
    // Every transient message the page shows, in order, also after it has faded.
    window.__messages = []
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) {
        if (n.nodeType === 1 && n.classList.contains('el-message')) {
          const kind = [...n.classList].find((c) => c.startsWith('el-message--'))?.slice(12)
          window.__messages.push([kind, n.textContent.trim()])
        }
      }
    }).observe(document, { childList: true, subtree: true })
    if (storedText !== null && !sessionStorage.getItem('seeded')) {
      localStorage.setItem('parcelora-config', storedText)
      sessionStorage.setItem('seeded', '1')
    }
  }, stored ?? null)
  await page.goto(`${env.origin}/index.html`)
  await page.locator('#app .app').waitFor()
  const commandNames = () => calls.map((c) => c.cmd)
  // The page's requests to one origin so far, with the path in place of the address.
  const requestsTo = (base) => requests.filter((r) => r.url.startsWith(base))
    .map((r) => ({ ...r, path: r.url.slice(base.length) }))
  return { page, context, calls, commandNames, started, requestsTo }
}

export async function storedSettings(page) {
  return page.evaluate(() => localStorage.getItem('parcelora-config'))
}

// Element Plus messages shown so far in this page life, as [kind, text].
export async function messages(page) {
  return page.evaluate(() => window.__messages)
}

export function decodeQr(dataUrl) {
  const png = PNG.sync.read(Buffer.from(dataUrl.split(',')[1], 'base64'))
  const found = jsQR(new Uint8ClampedArray(png.data), png.width, png.height)
  return { width: png.width, height: png.height, text: found?.data }
}

export async function waitFor(check, { timeout = 10000, interval = 50 } = {}) {
  const deadline = Date.now() + timeout
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > deadline) throw new Error('timed out waiting')
    await new Promise((r) => setTimeout(r, interval))
  }
}
