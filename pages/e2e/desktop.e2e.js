// The desktop page in Chromium against the real service harness, with a double of the native side.
import { describe, it, expect, beforeAll, afterAll, afterEach } from 'vitest'
import { mkdir, writeFile } from 'node:fs/promises'
import path from 'node:path'
import QRCode from 'qrcode'
import {
  setUp, openPage, loopbackAddress, storedSettings, messages, decodeQr, waitFor, PHONE_UA,
} from './desktop-fixture.js'

let env
let opened = []
beforeAll(async () => {
  env = await setUp()
})
afterAll(async () => {
  await env?.tearDown()
})
afterEach(async () => {
  for (const o of opened) await o.context.close()
  opened = []
  await env.harness.stop()
})

async function open(options) {
  const o = await openPage(env, options)
  opened.push(o)
  return o
}

async function folder(name) {
  const dir = path.join(env.temp, name)
  await mkdir(dir, { recursive: true })
  return dir
}

const badge = (page) => page.locator('.qr-status-badge').textContent()

async function confirmBox(page, { title, message, button = '确定' }) {
  const box = page.locator('.el-message-box')
  await box.waitFor()
  expect(await box.locator('.el-message-box__title').textContent()).toBe(title)
  expect((await box.locator('.el-message-box__message').textContent()).trim()).toBe(message)
  expect(await box.locator('.el-message-box__btns button').allTextContents()).toEqual(['取消', '确定'].map((t) => expect.stringContaining(t)))
  await box.locator('.el-message-box__btns button', { hasText: button }).click()
  await box.waitFor({ state: 'hidden' })
}

async function phoneUpload(base, name, content, userAgent) {
  const form = new FormData()
  form.append('file', new Blob([content]), name)
  const headers = userAgent ? { 'User-Agent': userAgent } : { 'User-Agent': 'parcelora-e2e-desktop-agent' }
  const res = await fetch(`${base}/api/upload`, { method: 'POST', body: form, headers })
  expect(res.status).toBe(200)
}

const serviceList = async (base, route) => (await (await fetch(`${base}${route}`)).json()).files.map((f) => f.name)

describe('desktop page against the real service', () => {
  it('first run: starts by itself on the wireless address, port 8080 and the downloads folder', async () => {
    const ip = loopbackAddress()
    const downloads = await folder('first-run-downloads')
    const base = `http://${ip}:8080`
    const o = await open({
      ips: [{ name: 'eth0', ip: loopbackAddress(), is_wireless: false }, { name: 'wlp0s1', ip, is_wireless: true }],
      downloads,
    })
    const seen = () => o.requestsTo(base)
    await o.page.locator('.stop-button').waitFor()
    const startedAt = o.started[0].at
    expect(o.commandNames()).toEqual(['event_listen', 'get_local_ips', 'get_downloads_dir', 'start_server_cmd'])
    expect(o.calls[0].args.event).toBe('show-about-dialog')
    expect(o.calls[3].args).toEqual({ ip, port: 8080, savePath: downloads })
    expect(o.started[0].bound_port).toBe(8080)
    expect(await o.page.locator('.content-header h1').textContent()).toBe('网络设置')
    expect(await storedSettings(o.page)).toBe(JSON.stringify({ ip, port: 8080, savePath: downloads }))
    expect(await messages(o.page)).toContainEqual(['success', '服务启动成功'])
    expect(await badge(o.page)).toContain('待连接')
    await o.page.locator('#splash').waitFor({ state: 'detached', timeout: 2000 })

    await waitFor(() => seen().some((r) => r.path === '/api/is-scanned'), { timeout: 5000 })
    const firstLists = seen().filter((r) => r.path === '/api/files' || r.path === '/api/uploads')
    expect(seen().slice(0, 3).map((r) => `${r.method} ${r.path}`)).toEqual(['GET /api/files', 'GET /api/uploads', 'GET /api/is-scanned'])
    expect(firstLists[0].at - startedAt).toBeGreaterThanOrEqual(950)
    expect(seen()[2].at - startedAt).toBeGreaterThanOrEqual(1950)
    expect(seen().some((r) => r.path === '/api/mode')).toBe(false)

    // The settings view shows the receive code; the send view the send code.
    const shown = async () => decodeQr(await o.page.locator('.sidebar-qr-img').getAttribute('src'))
    for (const [nav, mode, hint] of [[null, 'receive', '手机扫码上传文件'], ['发送文件', 'send', '手机扫码下载文件']]) {
      if (nav) await o.page.locator('.nav-item', { hasText: nav }).click()
      const scan = `${base}/api/scan?mode=${mode}`
      const qr = await shown()
      expect(qr.text).toBe(scan)
      expect(qr.width).toBe((4 * QRCode.create(scan).version + 25) * 4)
      expect(await o.page.locator('.sidebar-qr-hint').textContent()).toBe(hint)
    }
    const box = await o.page.locator('.sidebar-qr-img').boundingBox()
    expect([box.width, box.height]).toEqual([160, 160])

    // A reload while the service runs starts it again from the stored settings, without a click.
    await o.page.reload()
    await o.page.locator('.sidebar-qrcode').waitFor()
    expect(o.commandNames().filter((c) => c === 'start_server_cmd')).toHaveLength(2)
    expect(o.calls.at(-1).args).toEqual({ ip, port: 8080, savePath: downloads })
    expect(await o.page.locator('.content-header h1').textContent()).toBe('发送文件')
  })

  it('automatic start from stored settings, mode post, and the badge after a phone and the 8 s rule', async () => {
    const ip = loopbackAddress()
    const dir = await folder('stored-inbox')
    const base = `http://${ip}:8080`
    const stored = JSON.stringify({ ip, port: 8080, savePath: dir, activeView: 'receive' })
    const o = await open({ ips: [{ name: 'wlp0s1', ip: loopbackAddress(), is_wireless: true }], stored })
    const seen = () => o.requestsTo(base)
    await o.page.locator('.sidebar-qrcode').waitFor()
    expect(o.commandNames()).toEqual(['event_listen', 'get_local_ips', 'start_server_cmd'])
    expect(o.calls[2].args).toEqual({ ip, port: 8080, savePath: dir })
    expect(await o.page.locator('.content-header h1').textContent()).toBe('接收文件')
    await waitFor(() => seen().some((r) => r.method === 'POST' && r.path === '/api/mode'))
    expect(seen().find((r) => r.path === '/api/mode').body).toBe('{"mode":"receive"}')
    expect((await (await fetch(`${base}/api/mode`)).json()).mode).toBe('receive')
    expect(await storedSettings(o.page)).toBe(stored)
    expect(await o.page.locator('.empty-state').textContent()).toContain('暂无接收文件')

    // A phone's request makes contact: the next poll turns the badge.
    const contact = Date.now() // the service notes the contact after this instant
    const res = await fetch(`${base}/api/mode`, { headers: { 'User-Agent': PHONE_UA } })
    expect(res.status).toBe(200)
    await waitFor(async () => (await badge(o.page)).includes('已连接'), { timeout: 5000 })
    expect(await o.page.locator('.qr-status-badge.connected').count()).toBe(1)

    // Eight seconds without contact: a poll after that turns it back. The service's clock jumps most
    // of the way; the rest passes in real time.
    const jumped = 6000
    await env.harness.advanceClock(jumped)
    await waitFor(async () => (await badge(o.page)).includes('待连接'), { timeout: 8000, interval: 200 })
    expect(Date.now() - contact + jumped).toBeGreaterThanOrEqual(8000)
    // The list refresh goes on: an upload without a phone's agent still shows up.
    await phoneUpload(base, 'after-loss.txt', 'x')
    await o.page.locator('.file-name', { hasText: 'after-loss.txt' }).waitFor({ timeout: 5000 })
    expect(await badge(o.page)).toContain('待连接')
  })

  it('a start failure is shown, the automatic start runs once, and a manual start works', async () => {
    const ip = loopbackAddress()
    const missing = path.join(env.temp, 'no-such-folder')
    const o = await open({
      ips: [{ name: 'wlp0s1', ip, is_wireless: true }],
      stored: JSON.stringify({ ip, port: 8080, savePath: missing }),
    })
    await waitFor(async () => (await messages(o.page)).length > 0)
    const [[kind, text]] = await messages(o.page)
    expect(kind).toBe('error')
    expect(text.startsWith('"') && text.endsWith('"')).toBe(true)
    expect(JSON.parse(text)).toContain(missing)
    expect(await o.page.locator('.content-header h1').textContent()).toBe('发送文件')
    expect(await o.page.locator('.offline-card h2').textContent()).toBe('服务未启动')
    expect(await o.page.locator('.server-status').textContent()).toContain('服务已停止')
    expect(await o.page.locator('.server-url').textContent()).toBe(`http://${ip}:8080`)

    await o.page.locator('.offline-card button', { hasText: '前往设置' }).click()
    expect(JSON.parse(await storedSettings(o.page)).activeView).toBeUndefined()
    await o.page.locator('.refresh-button').click()
    await o.page.waitForTimeout(300)
    expect(o.commandNames().filter((c) => c === 'start_server_cmd')).toHaveLength(1)

    const dir = await folder('manual-inbox')
    await o.page.locator('.path-input input').fill(dir)
    await o.page.locator('.start-button').click()
    await o.page.locator('.stop-button').waitFor()
    expect(o.calls.at(-1)).toEqual({ cmd: 'start_server_cmd', args: { ip, port: 8080, savePath: dir } })
    expect(await o.page.locator('.path-input input').isDisabled()).toBe(true)

    await o.page.locator('.stop-button').click()
    await o.page.locator('.start-button').waitFor()
    expect(o.commandNames().at(-1)).toBe('stop_server_cmd')
    expect(await messages(o.page)).toContainEqual(['info', '服务已停止'])
    await expect(fetch(`http://${ip}:8080/api/mode`)).rejects.toThrow()
  })

  it('offers three chosen files one after another, one of them missing', async () => {
    const ip = loopbackAddress()
    const base = `http://${ip}:8080`
    const dir = await folder('send-files')
    const files = [path.join(dir, 'one.txt'), path.join(dir, 'gone.bin'), path.join(dir, 'three.pdf')]
    await writeFile(files[0], 'one')
    await writeFile(files[2], 'three')
    const o = await open({
      ips: [{ name: 'wlp0s1', ip, is_wireless: true }],
      stored: JSON.stringify({ ip, port: 8080, savePath: dir, activeView: 'send' }),
      native: { dialog_open: () => files },
    })
    await o.page.locator('.upload-area').waitFor()
    const seen = () => o.requestsTo(base)

    // A file dropped on the area is not taken, and the page stays.
    const drop = await o.page.evaluateHandle(() => {
      const dt = new DataTransfer()
      dt.items.add(new File(['x'], 'dropped.txt'))
      return dt
    })
    await o.page.dispatchEvent('.upload-area', 'drop', { dataTransfer: drop })
    await o.page.waitForTimeout(300)
    expect(seen().filter((r) => r.path === '/api/files' && r.method === 'POST')).toHaveLength(0)
    expect(o.page.url()).toBe(`${env.origin}/index.html`)
    await o.page.locator('.upload-area').click()
    await o.page.locator('.send-summary').waitFor({ timeout: 5000 })
    expect(o.calls.find((c) => c.cmd === 'dialog_open').args).toMatchObject({ multiple: true, title: '选择要发送的文件' })
    expect(seen().filter((r) => r.method === 'POST' && r.path === '/api/files').map((r) => JSON.parse(r.body).filePath)).toEqual(files)
    expect((await messages(o.page)).filter(([, t]) => t.startsWith('已添加文件') || t.startsWith('添加失败'))).toEqual([
      ['success', '已添加文件: one.txt'], ['error', '添加失败: Invalid file path'], ['success', '已添加文件: three.pdf'],
    ])
    expect(await o.page.locator('.send-summary').textContent()).toContain('已添加 2 个文件，手机端可下载')
    expect(await serviceList(base, '/api/files')).toEqual(['one.txt', 'three.pdf'])
  })

  it('a message with a 140-character file name stays inside the window', async () => {
    const ip = loopbackAddress()
    const dir = await folder('long-name')
    const name = `${'长'.repeat(10)}${'n'.repeat(126)}.txt`
    expect([...name]).toHaveLength(140)
    await writeFile(path.join(dir, name), 'x')
    const o = await open({
      ips: [{ name: 'wlp0s1', ip, is_wireless: true }],
      stored: JSON.stringify({ ip, port: 8080, savePath: dir, activeView: 'send' }),
      native: { dialog_open: () => [path.join(dir, name)] },
    })
    await o.page.locator('.upload-area').click()
    const message = o.page.locator('.el-message', { hasText: `已添加文件: ${name}` })
    await message.waitFor()
    const boxes = await message.evaluate((m) => [m, m.querySelector('.el-message__content')].map((e) => {
      const r = e.getBoundingClientRect()
      return [r.left, r.right]
    }))
    for (const [left, right] of boxes) {
      expect(left).toBeGreaterThanOrEqual(0)
      expect(right).toBeLessThanOrEqual(900)
    }
  })

  it('port 0 typed in the field is refused before the service is asked', async () => {
    const ip = loopbackAddress()
    const dir = await folder('port-zero')
    const o = await open({ ips: [{ name: 'wlp0s1', ip, is_wireless: true }] })
    await o.page.locator('.path-input input').fill(dir)
    await o.page.locator('.port-input input').fill('0')
    await o.page.locator('.start-button').click()
    await waitFor(async () => (await messages(o.page)).length > 0)
    expect(await messages(o.page)).toEqual([['error', '端口号必须在 1 到 65535 之间']])
    expect(o.commandNames()).not.toContain('start_server_cmd')
    expect(await o.page.locator('.start-button').isVisible()).toBe(true)
  })

  it('receive view: a phone upload with a hostile name shows literally; delete and clear follow the service', async () => {
    const ip = loopbackAddress()
    const base = `http://${ip}:8080`
    const dir = await folder('receive-inbox')
    const o = await open({
      ips: [{ name: 'wlp0s1', ip, is_wireless: true }],
      stored: JSON.stringify({ ip, port: 8080, savePath: dir, activeView: 'receive' }),
    })
    await o.page.locator('.empty-state').waitFor()
    const hostile = '<img src=x onerror=window.__owned=1>报告 (1).html'
    await fetch(`${base}/api/scan?mode=receive`, { headers: { 'User-Agent': PHONE_UA } })
    await phoneUpload(base, hostile, 'hello', PHONE_UA)
    await phoneUpload(base, 'second.mp3', 'x'.repeat(1536), PHONE_UA)
    await o.page.locator('.file-item').nth(1).waitFor({ timeout: 8000 })

    const names = await o.page.locator('.file-name').allTextContents()
    expect(names).toEqual([hostile, 'second.mp3'])
    expect(await o.page.locator('.file-list img').count()).toBe(0)
    expect(await o.page.evaluate(() => window.__owned)).toBeUndefined()
    expect(await o.page.locator('.file-emoji').allTextContents()).toEqual(['🌐', '🎵'])
    expect(await o.page.locator('.file-size').allTextContents()).toEqual(['5 B', '1.5 KB'])
    expect(await o.page.locator('.file-tag').allTextContents()).toEqual(['成功', '成功'])
    expect(await o.page.locator('.receive-count').textContent()).toBe('本次成功接收 2 个')

    // Opening goes to the native side with the entry's path.
    await o.page.locator('.open-file').first().click()
    await o.page.locator('.open-folder').first().click()
    const opens = o.calls.filter((c) => c.cmd === 'open_file' || c.cmd === 'open_folder')
    expect(opens.map((c) => c.cmd)).toEqual(['open_file', 'open_folder'])
    expect(path.dirname(opens[0].args.path)).toBe(dir)

    // Delete: the name goes percent-encoded, and "已删除" shows once the service agreed.
    const deletes = () => o.requestsTo(base)
    await o.page.locator('.delete-file').first().click()
    await confirmBox(o.page, { title: '确认删除', message: `确定要删除 "${hostile}" 吗？` })
    await waitFor(async () => (await messages(o.page)).some(([, t]) => t === '已删除'))
    expect(deletes().find((r) => r.method === 'DELETE').path).toBe(`/api/uploads/${encodeURIComponent(hostile)}`)
    expect(await o.page.locator('.file-name').allTextContents()).toEqual(['second.mp3'])
    expect(await serviceList(base, '/api/uploads')).toEqual(['second.mp3'])

    // Cancel changes nothing.
    await o.page.locator('.clear-button').click()
    await confirmBox(o.page, { title: '确认清空', message: '确定要清空所有接收记录吗？', button: '取消' })
    expect(await o.page.locator('.file-item').count()).toBe(1)

    await o.page.locator('.clear-button').click()
    await confirmBox(o.page, { title: '确认清空', message: '确定要清空所有接收记录吗？' })
    await o.page.locator('.empty-state').waitFor()
    expect((await messages(o.page)).map(([, t]) => t)).toContain('已清空')
    expect(await serviceList(base, '/api/uploads')).toEqual([])

    // The service gone behind the page's back: no success message, the list stays.
    await phoneUpload(base, 'kept.txt', 'k', PHONE_UA)
    await o.page.locator('.file-name', { hasText: 'kept.txt' }).waitFor({ timeout: 8000 })
    await env.harness.stop()
    await o.page.locator('.delete-file').first().click()
    await confirmBox(o.page, { title: '确认删除', message: '确定要删除 "kept.txt" 吗？' })
    await waitFor(async () => (await messages(o.page)).some(([, t]) => t === '删除失败'))
    expect(await o.page.locator('.file-name').allTextContents()).toEqual(['kept.txt'])
    await o.page.locator('.clear-button').click()
    await confirmBox(o.page, { title: '确认清空', message: '确定要清空所有接收记录吗？' })
    await waitFor(async () => (await messages(o.page)).some(([, t]) => t === '清空失败'))
    expect(await o.page.locator('.file-name').allTextContents()).toEqual(['kept.txt'])
    expect((await messages(o.page)).map(([, t]) => t).filter((t) => /删除|清空/.test(t)))
      .toEqual(['已删除', '已清空', '删除失败', '清空失败'])
  })

  it('receive view: a long list draws the rows in view, and every entry with its buttons once scrolled to', async () => {
    const ip = loopbackAddress()
    const base = `http://${ip}:8080`
    const dir = await folder('receive-long')
    const o = await open({
      ips: [{ name: 'wlp0s1', ip, is_wireless: true }],
      stored: JSON.stringify({ ip, port: 8080, savePath: dir, activeView: 'receive' }),
    })
    await o.page.locator('.empty-state').waitFor()
    const count = 300
    const nameOf = (i) => `photo_${String(i).padStart(4, '0')}.jpg`
    const form = new FormData()
    for (let i = 0; i < count; i++) form.append('file', new Blob([`${i}`]), nameOf(i))
    const res = await fetch(`${base}/api/upload`, { method: 'POST', body: form, headers: { 'User-Agent': PHONE_UA } })
    expect(res.status).toBe(200)
    await waitFor(async () => (await o.page.locator('.receive-count').textContent().catch(() => '')) === `本次成功接收 ${count} 个`)

    const drawn = () => o.page.locator('.file-item').count()
    expect(await drawn()).toBeLessThan(20)
    const box = o.page.locator('.file-list-box')
    const layout = await box.evaluate((el) => ({ client: el.clientHeight, scroll: el.scrollHeight,
      row: el.querySelector('.file-item').getBoundingClientRect().height }))
    expect(layout.client).toBe(400)
    expect(layout.scroll).toBeCloseTo(count * (layout.row + 8) - 8, -1)
    for (const [at, name] of [[0.5, nameOf(150)], [1, nameOf(count - 1)]]) {
      await box.evaluate((el, at) => { el.scrollTop = at * (el.scrollHeight - el.clientHeight) }, at)
      const row = o.page.locator('.file-item', { has: o.page.locator('.file-name', { hasText: name }) })
      await row.waitFor()
      expect(await row.isVisible()).toBe(true)
      expect(await row.locator('.el-button').count()).toBe(3)
      expect(await drawn()).toBeLessThan(20)
    }
    // The last entry's own buttons work.
    await o.page.locator('.file-item', { hasText: nameOf(count - 1) }).locator('.open-file').click()
    await waitFor(async () => o.calls.some((c) => c.cmd === 'open_file' && c.args.path.endsWith(nameOf(count - 1))))
  })

  it('the About dialog opens on the event, stays one dialog, and closes', async () => {
    const o = await open({ ips: [] })
    const dialog = o.page.locator('.el-dialog.about-dialog')
    const emit = () => o.page.evaluate(() => window.__parcelora_bridge.emit('show-about-dialog', null))
    await emit()
    await dialog.waitFor()
    await emit()
    expect(await o.page.locator('.el-dialog.about-dialog').count()).toBe(1)
    expect(await dialog.locator('.el-dialog__title').textContent()).toBe('关于Parcelora')
    expect(await dialog.evaluate((el) => getComputedStyle(el).width)).toBe('500px')
    expect(await dialog.locator('.about-version').textContent()).toBe('版本 v1.0.0')
    expect(await dialog.locator('.about-section-title').allTextContents()).toEqual(['使用说明', '安全说明'])
    expect(await dialog.locator('li').allTextContents()).toEqual([
      '本软件用于在同一局域网内的电脑和手机之间传输文件',
      '电脑端发送文件：点击"发送文件"，选择文件后等待手机连接下载',
      '电脑端接收文件：点击"接收文件"，手机端上传文件到电脑',
      '手机通过扫描二维码或访问IP地址连接',
      '文件传输仅在局域网内进行，不经过互联网',
      '支持自定义保存路径，文件存储在本地',
      '建议仅在可信网络环境下使用',
    ])
    expect(await dialog.locator('img[alt="Logo"]').evaluate((img) => img.naturalWidth)).toBe(256)
    await dialog.locator('.el-dialog__footer button', { hasText: '确定' }).click()
    await dialog.waitFor({ state: 'hidden' })
    await emit()
    await dialog.waitFor()
  })
})
