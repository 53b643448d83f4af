// The phone page in Debian's Chromium with phone user agents, served by the real service harness on
// 127.0.0.1. The test plays the desktop page through the service's own routes.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { chromium } from 'playwright-core'
import { randomBytes } from 'node:crypto'
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromiumArgs, chromiumEnv, chromiumPath, startHarness } from './harness.js'
import { countResponses } from './first-visit.js'

const agents = {
  android: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36',
  iphone: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1',
}
// Names with blanks, "#" and Chinese letters, which the page must encode and the service decode.
const awkwardNames = ['a b#1.txt', '报告.pdf', '照片 #2.jpg']

let harness
let browser
let origin
let saveDir
let scratch
const contexts = []

async function api(method, path, body) {
  const response = await fetch(origin + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  return response.json()
}

// A fresh service with an empty save folder (a start empties both lists).
async function startService() {
  saveDir = mkdtempSync(join(scratch, 'save-'))
  await harness.stop()
  const started = await harness.start('127.0.0.1', 0, saveDir)
  expect(started.ok, JSON.stringify(started)).toBe(true)
  origin = `http://127.0.0.1:${started.bound_port}`
}

async function phone(agent, { clock } = {}) {
  const context = await browser.newContext({
    userAgent: agents[agent],
    viewport: { width: 390, height: 844 },
    isMobile: true,
    hasTouch: true,
    acceptDownloads: true,
  })
  contexts.push(context)
  const page = await context.newPage()
  page.consoleLines = []
  page.on('console', (m) => page.consoleLines.push(m.text()))
  if (clock) await page.clock.install()
  return page
}

function scratchFile(name, bytes) {
  const dir = mkdtempSync(join(scratch, 'src-'))
  const path = join(dir, name)
  writeFileSync(path, bytes)
  return path
}

// Bound for what the page shows after a request or two.
const soon = { timeout: 5000 }

const title = (page) => page.locator('h1').textContent()
const connection = (page) => page.locator('.connection-status').textContent()

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'parcelora-phone-'))
  harness = startHarness()
  browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs, env: chromiumEnv })
  await startService()
})

afterEach(async () => {
  for (const context of contexts.splice(0)) await context.close()
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
  await harness?.close()
  rmSync(scratch, { recursive: true, force: true })
})

describe.each(Object.keys(agents))('phone page on %s', (agent) => {
  it.each([
    ['send', '接收电脑文件', '.file-list-card'],
    ['receive', '发送文件给电脑', '.upload-card'],
  ])('opens the scan address of mode %s and lands on its screen', async (mode, heading, card) => {
    await api('POST', '/api/mode', { mode: mode === 'send' ? 'receive' : 'send' })
    const page = await phone(agent)
    await page.goto(`${origin}/api/scan?mode=${mode}`)
    await page.waitForURL(`${origin}/mobile?mode=${mode}`)
    await expect.poll(() => connection(page), soon).toBe('已连接至 127.0.0.1')
    expect(await page.title()).toBe('Parcelora Mobile')
    expect(await title(page)).toBe(heading)
    expect(await page.locator(card).count()).toBe(1)
    expect(await page.locator('.mode-transition-overlay').count()).toBe(0)
  })

  it('follows a mode posted by the desktop after the 600 ms overlay', async () => {
    await api('POST', '/api/mode', { mode: 'send' })
    const page = await phone(agent, { clock: true })
    await page.goto(`${origin}/mobile?mode=send`)
    await expect.poll(() => connection(page), soon).toBe('已连接至 127.0.0.1')
    expect(await title(page)).toBe('接收电脑文件')

    // From here on the page's timers run only when the test moves its clock. The pause point lies
    // well ahead: on a loaded machine the page's clock may pass a nearer one before the call lands,
    // and polls that fire on the way still see the old mode: the change is posted only once the
    // poll that the jump sets off has had its answers (its list read comes last).
    const jumpPolled = page.waitForResponse((r) => r.url().endsWith('/api/files'))
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 5000))
    await jumpPolled
    await api('POST', '/api/mode', { mode: 'receive' })
    await page.clock.runFor(3000) // exactly one poll falls into any 3000 ms
    const overlay = page.locator('.mode-transition-overlay')
    await overlay.waitFor({ state: 'visible', timeout: 5000 })
    expect(await overlay.textContent()).toBe('📤发送文件给电脑')
    expect(await title(page)).toBe('接收电脑文件')
    await page.clock.runFor(599)
    expect(await overlay.count()).toBe(1)
    await page.clock.runFor(1)
    await overlay.waitFor({ state: 'detached', timeout: 5000 })
    expect(await title(page)).toBe('发送文件给电脑')
    await page.locator('.upload-card').waitFor()
  })

  it('downloads offered files with their exact bytes and names', async () => {
    await startService()
    await api('POST', '/api/mode', { mode: 'send' })
    const offered = awkwardNames.map((name, i) => ({ name, bytes: randomBytes(1000 + i * 150000) }))
    for (const file of offered) {
      expect(await api('POST', '/api/files', { filePath: scratchFile(file.name, file.bytes) })).toEqual({ success: true })
    }
    const page = await phone(agent)
    await page.goto(`${origin}/mobile?mode=send`)
    const rows = page.locator('.file-item-name')
    await expect.poll(() => rows.allTextContents(), soon).toEqual(awkwardNames)
    for (const [i, file] of offered.entries()) {
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.locator('.download-btn').nth(i).click(),
      ])
      // Straight from the service, not from a blob made by the page.
      expect(download.url()).toMatch(new RegExp(`^${origin}/api/download/${escapeRegExp(encodeURIComponent(file.name))}\\?t=\\d+$`))
      expect(download.suggestedFilename()).toBe(file.name)
      expect(readFileSync(await download.path()).equals(file.bytes)).toBe(true)
    }
    // The page stays where it was.
    expect(page.url()).toBe(`${origin}/mobile?mode=send`)
    expect(await rows.count()).toBe(3)
  })

  it('removes an offered file with its encoded name, and keeps it when the box is cancelled', async () => {
    await startService()
    await api('POST', '/api/mode', { mode: 'send' })
    for (const name of awkwardNames) await api('POST', '/api/files', { filePath: scratchFile(name, 'x') })
    const page = await phone(agent, { clock: true })
    const deletes = []
    page.on('request', (r) => { if (r.method() === 'DELETE') deletes.push(r.url()) })
    await page.goto(`${origin}/mobile?mode=send`)
    const rows = page.locator('.file-item-name')
    await expect.poll(() => rows.allTextContents(), soon).toEqual(awkwardNames)

    const dialogs = []
    let answer = 'dismiss'
    page.on('dialog', (d) => { dialogs.push(d.message()); d[answer]() })
    await page.locator('.delete-btn').nth(1).click()
    expect(dialogs).toEqual(['确定要删除 "报告.pdf" 吗？'])
    answer = 'accept'
    await page.locator('.delete-btn').nth(1).click()
    await expect.poll(() => rows.allTextContents(), soon).toEqual(['a b#1.txt', '照片 #2.jpg'])
    await page.locator('.delete-btn').nth(0).click()
    await expect.poll(() => rows.allTextContents(), soon).toEqual(['照片 #2.jpg'])

    expect(deletes).toEqual([`${origin}/api/files/%E6%8A%A5%E5%91%8A.pdf`, `${origin}/api/files/a%20b%231.txt`])
    expect((await api('GET', '/api/files')).files.map((f) => f.name)).toEqual(['照片 #2.jpg'])
    // The refresh every 3000 ms does not bring them back: the clock moves on to the next one.
    const refreshed = page.waitForResponse((r) => r.request().method() === 'GET' && r.url().endsWith('/api/files'))
    await page.clock.runFor(3000) // exactly one poll falls into any 3000 ms
    await (await refreshed).finished()
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100))) // the answer is in the list
    expect(await rows.allTextContents()).toEqual(['照片 #2.jpg'])
  })

  it('uploads three files through the file input with progress, byte for byte', async () => {
    await startService()
    await api('POST', '/api/mode', { mode: 'receive' })
    const files = awkwardNames.map((name, i) => ({ name, bytes: randomBytes([700, 1500000, 2500000][i]) }))
    const page = await phone(agent)
    await page.goto(`${origin}/mobile?mode=receive`)
    await page.locator('.upload-card').waitFor()
    await recordProgress(page)
    // Slow the phone's uplink so that the progress line has time to show.
    const cdp = await page.context().newCDPSession(page)
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 4 * 1024 * 1024,
    })
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('.upload-area').click()])
    expect(chooser.isMultiple()).toBe(true)
    await chooser.setFiles(files.map((f) => scratchFile(f.name, f.bytes)))

    await page.locator('.upload-success').waitFor({ timeout: 20000 })
    expect(await page.locator('.upload-success').textContent()).toBe('✓上传成功')
    expect(await page.locator('.upload-progress').count()).toBe(0)
    expect(await page.locator('.selected-summary').textContent()).toBe('共 3 个文件3.8 MB')

    const shown = await page.evaluate(() => window.progressSeen)
    const percents = shown.map((t) => Number(t.replace('%', '')))
    expect(percents.some((p) => p > 0 && p < 100), shown.join(' ')).toBe(true)
    expect(percents).toEqual([...percents].sort((a, b) => a - b))
    expect(Math.max(...percents)).toBeLessThanOrEqual(100)

    expect(readdirSync(saveDir).sort()).toEqual([...awkwardNames].sort())
    for (const file of files) expect(readFileSync(join(saveDir, file.name)).equals(file.bytes)).toBe(true)
    expect((await api('GET', '/api/uploads')).files.map((f) => f.name)).toEqual(awkwardNames)

    // The reset 3000 ms later brings the placeholder back.
    await page.locator('.upload-placeholder').waitFor({ timeout: 5000 })
  })

  it('stops the batch at a failing upload and shows the failure', async () => {
    await startService()
    await api('POST', '/api/mode', { mode: 'receive' })
    const page = await phone(agent)
    await page.goto(`${origin}/mobile?mode=receive`)
    await page.locator('.upload-card').waitFor()
    // The save folder disappears while the batch runs: the service cannot store the second file.
    let uploads = 0
    await page.route('**/api/upload', async (route) => {
      uploads += 1
      if (uploads === 2) rmSync(saveDir, { recursive: true })
      await route.continue()
    })
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('.upload-area').click()])
    await chooser.setFiles(['one.txt', 'two.txt', 'three.txt'].map((n) => scratchFile(n, `content of ${n}`)))

    await page.locator('.upload-error').waitFor({ timeout: 10000 })
    expect(await page.locator('.upload-error').textContent()).toBe('⚠️上传失败，请重试')
    // The service refuses an upload that it cannot store with 405.
    expect(page.consoleLines.filter((l) => l.startsWith('[upload] error:'))).toEqual(['[upload] error: HTTP 405'])
    expect((await api('GET', '/api/uploads')).files.map((f) => f.name)).toEqual(['one.txt'])
    await page.locator('.upload-placeholder').waitFor({ timeout: 5000 })
    expect(uploads).toBe(2)
    mkdirSync(saveDir)
  })
})

it('shows "连接已断开" when the service stops', async () => {
  await startService()
  const page = await phone('android')
  await page.goto(`${origin}/mobile?mode=send`)
  await expect.poll(() => connection(page), soon).toBe('已连接至 127.0.0.1')
  await harness.stop()
  await expect.poll(() => connection(page), { timeout: 8000 }).toBe('连接已断开')
  expect(await page.locator('.connection-status.disconnected').count()).toBe(1)
  await startService()
})

// What a screen reader gets: Chromium's own accessibility tree.
async function accessibleButtons(page) {
  const cdp = await page.context().newCDPSession(page)
  const { nodes } = await cdp.send('Accessibility.getFullAXTree')
  return nodes.filter((n) => !n.ignored && n.role?.value === 'button').map((n) => n.name?.value)
}

describe('with assistive technology', () => {
  it('reaches the upload area with Tab as a button named by its text; Enter and Space open the picker', async () => {
    await api('POST', '/api/mode', { mode: 'receive' })
    const page = await phone('android')
    // Listening from the start: the browser hands over its choosers only once someone listens.
    const choosers = []
    page.on('filechooser', (chooser) => choosers.push(chooser))
    await page.goto(`${origin}/mobile?mode=receive`)
    await page.locator('.upload-card').waitFor()
    expect(await accessibleButtons(page)).toEqual(['点击选择文件 支持多选，文件将上传至电脑'])
    await page.keyboard.press('Tab')
    expect(await page.evaluate(() => document.activeElement.className)).toBe('upload-area')
    for (const [i, key] of ['Enter', 'Space'].entries()) {
      await page.keyboard.press(key)
      await expect.poll(() => choosers.length, soon).toBe(i + 1)
      expect(choosers[i].isMultiple()).toBe(true)
      await choosers[i].setFiles([]) // closes it without a choice, so that the next key may open it again
    }
    // Space opens the picker instead of scrolling the page.
    expect(await page.evaluate(() => window.scrollY)).toBe(0)
  })

  it('names each download and delete button with the file of its row', async () => {
    await startService()
    await api('POST', '/api/mode', { mode: 'send' })
    for (const name of awkwardNames) await api('POST', '/api/files', { filePath: scratchFile(name, 'x') })
    const page = await phone('android')
    await page.goto(`${origin}/mobile?mode=send`)
    await expect.poll(() => page.locator('.file-item-name').allTextContents(), soon).toEqual(awkwardNames)
    expect(await accessibleButtons(page)).toEqual(awkwardNames.flatMap((name) => [`下载 ${name}`, `删除 ${name}`]))
    // What the rows show stays as it was.
    expect(await page.locator('.download-btn').first().textContent()).toBe('⬇️下载')
    expect(await page.locator('.delete-btn').first().textContent()).toBe('🗑️')
  })
})

// The phone page on a phone that has never seen it: from the scan address to the rendered page.
it.each([
  ['send', '.upload-card', 'receive'],
  ['receive', '.file-list-card', 'send'],
])('a first visit of the %s view fetches at most 100 KB', async (_, card, scanMode) => {
  await startService()
  await api('POST', '/api/files', { filePath: scratchFile('周报.docx', 'x') })
  const page = await phone('android')
  const counted = await countResponses(await page.context().newCDPSession(page))
  await page.goto(`${origin}/api/scan?mode=${scanMode}`)
  await page.locator(card).waitFor(soon)
  await expect.poll(() => connection(page), soon).toBe('已连接至 127.0.0.1')
  await page.waitForLoadState('networkidle')
  const fetched = counted.list().map((r) => `${r.bytes} ${r.url.replace(origin, '')}`)
  expect(fetched.some((line) => line.endsWith('/api/scan?mode=' + scanMode)), fetched.join('\n')).toBe(true)
  expect(counted.total(), fetched.join('\n')).toBeLessThanOrEqual(100000)
})

// Keeps every text that the progress line shows, however briefly.
async function recordProgress(page) {
  await page.evaluate(() => {
    window.progressSeen = []
    const note = () => {
      const text = document.querySelector('.progress-text')?.textContent
      if (text && text !== window.progressSeen.at(-1)) window.progressSeen.push(text)
    }
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true })
  })
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}
