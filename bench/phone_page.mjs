#!/usr/bin/env node
// A phone's first visit: bytes and time from the scan address to the rendered phone page, in Debian's
// Chromium with its network throttled to 20 Mbit/s and its CPU slowed down 4 times (DevTools
// protocol), for both phone views. With --shots DIR it also keeps a screenshot of each view at
// 360 × 740 (animations off), and --compare A B tells in how many pixels two such folders differ.
//
//   node bench/phone_page.mjs [--runs N] [--pages-folder DIR] [--shots DIR]
//   node bench/phone_page.mjs --compare DIR_A DIR_B
//
// Runs on 127.0.0.1 with the service harness of build/ (PARCELORA_HARNESS); --pages-folder serves
// another build of the pages, such as one of an older commit.
import { createRequire } from 'node:module'
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromiumArgs, chromiumEnv, chromiumPath, startHarness } from '../pages/e2e/harness.js'
import { countResponses } from '../pages/e2e/first-visit.js'

const require = createRequire(new URL('../pages/package.json', import.meta.url))
const { chromium } = require('playwright-core')
const { PNG } = require('pngjs')

const MBIT = 1e6 / 8
const agent = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36'
// The phone's view is the other side of the service's mode.
const views = [
  { name: 'send', serviceMode: 'receive', card: '.upload-card' },
  { name: 'receive', serviceMode: 'send', card: '.file-list-card' },
]
const offered = ['周报.docx', '照片 #2.jpg', 'a very long file name that does not fit on one line of a phone.zip']

function option(name, fallback) {
  const i = process.argv.indexOf(name)
  return i < 0 ? fallback : process.argv[i + 1]
}

// Share of pixels that differ between two PNG files of the same size (1 when the sizes differ).
function differingShare(a, b) {
  const x = PNG.sync.read(readFileSync(a))
  const y = PNG.sync.read(readFileSync(b))
  if (x.width !== y.width || x.height !== y.height) return 1
  let differ = 0
  for (let i = 0; i < x.data.length; i += 4) {
    if (x.data.readUInt32BE(i) !== y.data.readUInt32BE(i)) differ += 1
  }
  return differ / (x.width * x.height)
}

if (process.argv.includes('--compare')) {
  const i = process.argv.indexOf('--compare')
  const [a, b] = process.argv.slice(i + 1, i + 3)
  for (const file of readdirSync(a).filter((f) => f.endsWith('.png')).sort()) {
    console.log(`${file}: ${(differingShare(join(a, file), join(b, file)) * 100).toFixed(3)} % of pixels differ`)
  }
  process.exit(0)
}

const runs = Number(option('--runs', 5))
const pagesFolder = option('--pages-folder', null)
const shots = option('--shots', null)
const median = (xs) => [...xs].sort((p, q) => p - q)[Math.floor(xs.length / 2)]
const newPhone = (browser) =>
  browser.newContext({ userAgent: agent, viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true })
// The page counts as rendered once it shows the card of its view and the connected line.
const rendered = (page, view) =>
  Promise.all([page.locator(view.card).waitFor(), page.locator('.connection-status:not(.disconnected)').waitFor()])

const scratch = mkdtempSync(join(tmpdir(), 'parcelora-phone-bench-'))
const harness = startHarness({ pagesFolder })
const browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs, env: chromiumEnv })
try {
  const started = await harness.start('127.0.0.1', 0, mkdtempSync(join(scratch, 'save-')))
  if (!started.ok) throw new Error(JSON.stringify(started))
  const origin = `http://127.0.0.1:${started.bound_port}`
  const api = (method, path, body) => fetch(origin + path, {
    method, headers: { 'content-type': 'application/json' }, body: body && JSON.stringify(body),
  })
  for (const name of offered) {
    const path = join(scratch, name)
    writeFileSync(path, 'x')
    await api('POST', '/api/files', { filePath: path })
  }

  console.log(`first visit, 20 Mbit/s, CPU 4x slower, median of ${runs}${pagesFolder ? `, pages from ${pagesFolder}` : ''}`)
  for (const view of views) {
    await api('POST', '/api/mode', { mode: view.serviceMode })
    const bytes = []
    const times = []
    for (let run = 0; run < runs; run += 1) {
      const visit = await firstVisit(origin, view)
      bytes.push(visit.bytes)
      times.push(visit.ms)
      if (run === 0) for (const [url, n] of visit.responses) console.log(`  ${String(n).padStart(9)} B  ${url.replace(origin, '')}`)
    }
    console.log(`${view.name} view: ${median(bytes)} bytes, ${median(times).toFixed(0)} ms to the rendered page (runs: ${times.map((t) => t.toFixed(0)).join(', ')} ms)`)
    if (shots) {
      mkdirSync(shots, { recursive: true })
      await screenshot(origin, view, join(shots, `${view.name}.png`))
      if (view.name === 'receive') {
        for (const name of offered) await api('DELETE', `/api/files/${encodeURIComponent(name)}`)
        await screenshot(origin, view, join(shots, 'receive-empty.png'))
      }
    }
  }
} finally {
  await browser.close()
  await harness.stop()
  await harness.close()
  rmSync(scratch, { recursive: true, force: true })
}

async function firstVisit(origin, view) {
  const context = await newPhone(browser)
  try {
    const page = await context.newPage()
    const cdp = await context.newCDPSession(page)
    const counted = await countResponses(cdp)
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false, latency: 0, downloadThroughput: 20 * MBIT, uploadThroughput: 20 * MBIT,
    })
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 })
    const start = performance.now()
    await page.goto(`${origin}/api/scan?mode=${view.serviceMode}`, { waitUntil: 'commit' })
    await rendered(page, view)
    const ms = performance.now() - start
    // Responses still on their way when the page showed belong to the visit too.
    await page.waitForLoadState('networkidle')
    return { ms, bytes: counted.total(), responses: counted.list().map((r) => [r.url, r.bytes]) }
  } finally {
    await context.close()
  }
}

async function screenshot(origin, view, path) {
  const context = await newPhone(browser)
  try {
    const page = await context.newPage()
    await page.goto(`${origin}/mobile?mode=${view.serviceMode}`)
    await rendered(page, view)
    await page.waitForLoadState('networkidle')
    await page.screenshot({ path, animations: 'disabled' })
  } finally {
    await context.close()
  }
}
