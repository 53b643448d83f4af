import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeXHR, chooseFiles, cleanUpPhones, fakeService, mountPhone, textFile, tick, useFakeClock } from './mobile-fixture.js'
import { navigation } from '../src/mobile/transfer.js'

let wrapper
let consoleError
beforeEach(() => {
  useFakeClock()
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(cleanUpPhones)

// Service mode "receive": the phone shows the upload card.
const sendingPhone = async () => (wrapper = await mountPhone(fakeService({ mode: 'receive' })))
const progressText = () => wrapper.find('.progress-text').exists() ? wrapper.get('.progress-text').text() : null
const banner = () => ['.upload-success', '.upload-error'].map((c) => wrapper.find(c)).find((b) => b.exists())?.text() ?? null
const chosenNames = () => wrapper.findAll('.selected-file .file-name').map((n) => n.text())
const uploadErrors = () => consoleError.mock.calls.filter((c) => c[0] === '[upload] error:').map((c) => c[1])

describe('choosing files', () => {
  it('starts nothing when the chooser closes without a choice', async () => {
    await sendingPhone()
    await chooseFiles(wrapper, [])
    expect(FakeXHR.sent).toHaveLength(0)
    expect(wrapper.find('.upload-placeholder').exists()).toBe(true)
    expect(wrapper.find('.upload-progress').exists()).toBe(false)
  })

  it('opens the chooser from a tap on the upload area, once', async () => {
    await sendingPhone()
    const click = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(function () {
      this.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    })
    await wrapper.get('.upload-area').trigger('click')
    expect(click).toHaveBeenCalledTimes(1)
    expect(click.mock.contexts[0].id).toBe('mobile-file-input')
  })
})

describe('a batch', () => {
  it('sends the files one at a time with the progress of the whole batch, then resets after 3000 ms', async () => {
    await sendingPhone()
    const files = [textFile('a.txt', 100), textFile('照片.png', 300), textFile('c d.zip', 600)]
    await chooseFiles(wrapper, files)
    expect(wrapper.get('.upload-area').classes()).toContain('has-files')
    expect(chosenNames()).toEqual(['a.txt', '照片.png', 'c d.zip'])
    expect(wrapper.findAll('.selected-file .file-icon').map((n) => n.text())).toEqual(['📄', '🖼️', '📦'])
    expect(wrapper.get('.selected-summary').text()).toBe('共 3 个文件1000 B')
    expect(progressText()).toBe('0%')

    const steps = [
      // [file index, bytes reported during it, percent shown, percent after its answer]
      [0, 50, '5%', '10%'],
      [1, 150, '25%', '40%'],
      [2, 700, '100%', '100%'], // the framing pushes the count past the file sizes: capped
    ]
    for (const [index, sent, during, after] of steps) {
      expect(FakeXHR.sent).toHaveLength(index + 1) // the next file waits for the previous answer
      const xhr = FakeXHR.sent[index]
      expect([xhr.method, xhr.url, xhr.async]).toEqual(['POST', '/api/upload', true])
      expect([...xhr.body.keys()]).toEqual(['file'])
      expect(xhr.file).toBe(files[index])
      xhr.progress(sent)
      await tick(0)
      expect(progressText()).toBe(during)
      if (index < 2) {
        xhr.respond(200)
        await tick(0)
        expect(progressText()).toBe(after)
      }
    }
    FakeXHR.sent[2].progress(9999, false) // a total that is not known is not counted
    await tick(0)
    expect(progressText()).toBe('100%')
    FakeXHR.sent[2].respond(200)
    await tick(0)
    expect(wrapper.find('.upload-progress').exists()).toBe(false)
    expect(banner()).toBe('✓上传成功')
    expect(chosenNames()).toHaveLength(3)
    expect(wrapper.get('#mobile-file-input').element.value).toBe('')
    await tick(2999)
    expect(banner()).toBe('✓上传成功')
    await tick(1)
    expect(banner()).toBe(null)
    expect(wrapper.find('.upload-placeholder').exists()).toBe(true)
    expect(FakeXHR.sent).toHaveLength(3)
  })

  it('shows 0% throughout when the sizes add up to 0, and ends with success', async () => {
    await sendingPhone()
    await chooseFiles(wrapper, [textFile('e1', 0), textFile('e2', 0)])
    for (const xhr of [0, 1]) {
      FakeXHR.sent[xhr].progress(180)
      await tick(0)
      expect(progressText()).toBe('0%')
      FakeXHR.sent[xhr].respond(200)
      await tick(0)
    }
    expect(banner()).toBe('✓上传成功')
  })

  it('stops at a failing file: later files are not sent, the error shows for 3000 ms', async () => {
    await sendingPhone()
    await chooseFiles(wrapper, [textFile('1.txt', 10), textFile('2.txt', 10), textFile('3.txt', 10)])
    FakeXHR.sent[0].respond(200)
    await tick(0)
    FakeXHR.sent[1].respond(500, 'boom')
    await tick(0)
    expect(FakeXHR.sent).toHaveLength(2)
    expect(banner()).toBe('⚠️上传失败，请重试')
    expect(wrapper.find('.upload-progress').exists()).toBe(false)
    expect(uploadErrors()).toEqual(['HTTP 500'])
    await tick(3000)
    expect(banner()).toBe(null)
    expect(wrapper.find('.upload-placeholder').exists()).toBe(true)
    await tick(10000)
    expect(FakeXHR.sent).toHaveLength(2)
  })

  it.each([
    ['a refusal with a message', 'Disk full', (x) => x.respond(200, '{"message":"Disk full","success":false}')],
    ['a refusal without a message', 'Upload failed', (x) => x.respond(200, '{"success":false}')],
    ['a success that is not true', 'Upload failed', (x) => x.respond(200, '{"success":"true"}')],
    ['a body that is not JSON', 'Invalid response', (x) => x.respond(200, 'OK')],
    ['a JSON array', 'Invalid response', (x) => x.respond(200, '[true]')],
    ['JSON null', 'Invalid response', (x) => x.respond(299, 'null')],
    ['the refusal of a failed upload', 'HTTP 405', (x) => x.respond(405, 'HTTP method not allowed')],
    ['a body over the limit', 'HTTP 413', (x) => x.respond(413, 'The request payload is too large')],
    ['a redirect status', 'HTTP 300', (x) => x.respond(300, '{"success":true}')],
    ['no connection', 'Network error', (x) => x.networkError()],
  ])('fails on %s with the reason %s', async (_, reason, answer) => {
    await sendingPhone()
    await chooseFiles(wrapper, [textFile('x.bin', 5)])
    answer(FakeXHR.sent[0])
    await tick(0)
    expect(uploadErrors()).toEqual([reason])
    expect(banner()).toBe('⚠️上传失败，请重试')
  })

  it('counts any 2xx answer with "success" true as done', async () => {
    await sendingPhone()
    await chooseFiles(wrapper, [textFile('x.bin', 5)])
    FakeXHR.sent[0].respond(201, '{"success":true,"extra":1}')
    await tick(0)
    expect(banner()).toBe('✓上传成功')
  })
})

describe('time limit of an upload', () => {
  it('lets an upload run past ten minutes while its body keeps moving', async () => {
    await sendingPhone()
    await chooseFiles(wrapper, [textFile('big.mp4', 1000)])
    const xhr = FakeXHR.sent[0]
    expect(xhr.timeout ?? 0).toBe(0) // no limit on the whole request
    for (let t = 0; t < 900; t += 50) {
      await tick(50000)
      xhr.progress(t) // unknown totals count as movement too
      if (t % 100 === 0) xhr.progress(t, false)
    }
    expect(xhr.aborted).toBe(false)
    xhr.respond(200)
    await tick(0)
    expect(banner()).toBe('✓上传成功')
    expect(uploadErrors()).toEqual([])
  })

  it('gives up with "Upload timeout" after 60 s without progress', async () => {
    await sendingPhone()
    await chooseFiles(wrapper, [textFile('big.mp4', 1000), textFile('next.mp4', 1000)])
    const xhr = FakeXHR.sent[0]
    await tick(30000)
    xhr.progress(400)
    await tick(59999)
    expect(xhr.aborted).toBe(false)
    expect(progressText()).toBe('20%')
    await tick(1)
    expect(xhr.aborted).toBe(true)
    expect(uploadErrors()).toEqual(['Upload timeout'])
    expect(banner()).toBe('⚠️上传失败，请重试')
    expect(FakeXHR.sent).toHaveLength(1)
  })

  it('also gives up when nothing at all has been sent for 60 s', async () => {
    await sendingPhone()
    await chooseFiles(wrapper, [textFile('a', 1)])
    await tick(60000)
    expect(FakeXHR.sent[0].aborted).toBe(true)
    expect(uploadErrors()).toEqual(['Upload timeout'])
  })
})

describe('reset of an earlier batch', () => {
  it('does not clear a later batch: a new batch cancels the pending reset', async () => {
    await sendingPhone()
    await chooseFiles(wrapper, [textFile('first.txt', 10)])
    FakeXHR.sent[0].respond(500)
    await tick(0)
    expect(banner()).toBe('⚠️上传失败，请重试')
    await tick(1000)
    await chooseFiles(wrapper, [textFile('second.txt', 10)])
    FakeXHR.sent[1].progress(5)
    await tick(2500) // past the first batch's reset time
    expect(chosenNames()).toEqual(['second.txt'])
    expect(progressText()).toBe('50%')
    expect(banner()).toBe(null)
    FakeXHR.sent[1].respond(200)
    await tick(0)
    expect(banner()).toBe('✓上传成功')
    await tick(2999)
    expect(banner()).toBe('✓上传成功')
    await tick(1)
    expect(wrapper.find('.upload-placeholder').exists()).toBe(true)
  })

  it('does not let a batch that ends after a later one push back or drop that one\'s reset', async () => {
    await sendingPhone()
    await chooseFiles(wrapper, [textFile('slow.txt', 10)])
    await chooseFiles(wrapper, [textFile('quick.txt', 10)]) // chosen while the first still runs
    FakeXHR.sent[1].respond(200)
    await tick(1000)
    FakeXHR.sent[0].respond(200)
    await tick(2000)
    expect(wrapper.find('.upload-placeholder').exists()).toBe(true)
  })

  it('leaves no pending reset behind when the page is unmounted', async () => {
    await sendingPhone()
    await chooseFiles(wrapper, [textFile('a.txt', 10)])
    FakeXHR.sent[0].respond(200)
    await tick(0)
    expect(banner()).toBe('✓上传成功')
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('downloads', () => {
  const offeringPhone = async (userAgent) =>
    (wrapper = await mountPhone(fakeService({ mode: 'send', files: [{ name: 'a b#1.txt', size: 3 }] }), { userAgent }))

  it('hands the download address to the browser as a download link, without fetching the file', async () => {
    await offeringPhone('Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile Safari/537.36')
    const go = vi.spyOn(navigation, 'go').mockImplementation(() => {})
    const clicks = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
      clicks.push({ href: this.getAttribute('href'), download: this.download, inPage: this.isConnected })
    })
    // The clock only moves forward here: Vue drops events stamped before its handler was attached.
    const t = Date.now()
    await wrapper.get('.download-btn').trigger('click')
    await tick(1)
    await wrapper.get('.download-btn').trigger('click')
    expect(clicks).toEqual([
      { href: `/api/download/a%20b%231.txt?t=${t}`, download: 'a b#1.txt', inPage: true },
      { href: `/api/download/a%20b%231.txt?t=${t + 1}`, download: 'a b#1.txt', inPage: true },
    ])
    expect(document.querySelectorAll('a')).toHaveLength(0)
    expect(go).not.toHaveBeenCalled()
    expect(FakeXHR.sent).toHaveLength(0)
  })

  it.each(['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'Mozilla/5.0 (iPad; CPU OS 16_0)'])(
    'navigates to the download address on %s', async (agent) => {
      await offeringPhone(agent)
      const go = vi.spyOn(navigation, 'go').mockImplementation(() => {})
      const click = vi.spyOn(HTMLAnchorElement.prototype, 'click')
      await wrapper.get('.download-btn').trigger('click')
      expect(go).toHaveBeenCalledWith(`/api/download/a%20b%231.txt?t=${Date.now()}`)
      expect(click).not.toHaveBeenCalled()
    })
})
