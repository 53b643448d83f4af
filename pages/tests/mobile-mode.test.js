import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { cleanUpPhones, fakeService, mountPhone, tick, useFakeClock } from './mobile-fixture.js'

const overlay = (w) => w.find('.mode-transition-overlay')
const title = (w) => w.get('h1').text()
const status = (w) => w.get('.connection-status')
const tips = (w) => w.findAll('.tips-content li').map((li) => li.text())

let wrapper
beforeEach(() => useFakeClock())
afterEach(cleanUpPhones)

describe('screen after the load', () => {
  it('shows the send screen and no connection before the first answer', async () => {
    const service = fakeService({ mode: 'send' })
    service.hold('GET /api/mode')
    wrapper = await mountPhone(service)
    expect(title(wrapper)).toBe('发送文件给电脑')
    expect(wrapper.get('.logo-circle').text()).toBe('📤')
    expect(status(wrapper).text()).toBe('连接已断开')
    expect(status(wrapper).classes()).toContain('disconnected')
    expect(wrapper.find('.upload-card').exists()).toBe(true)
  })

  it('takes the other side of the service mode at once, without the overlay', async () => {
    const service = fakeService({ mode: 'send', files: [{ name: 'a b#1.txt', size: 1536, path: 'C:\\a b#1.txt' }] })
    wrapper = await mountPhone(service)
    expect(overlay(wrapper).exists()).toBe(false)
    expect(title(wrapper)).toBe('接收电脑文件')
    expect(wrapper.get('.logo-circle').text()).toBe('📥')
    expect(status(wrapper).text()).toBe('已连接至 localhost')
    expect(status(wrapper).classes()).not.toContain('disconnected')
    expect(wrapper.find('.upload-card').exists()).toBe(false)
    expect(wrapper.get('.file-list-card .card-title').text()).toBe('文件列表')
    expect(wrapper.get('.file-list-card .card-subtitle').text()).toBe('电脑端共享的文件')
    expect(wrapper.get('.file-item-name').text()).toBe('a b#1.txt')
    expect(wrapper.get('.file-item-size').text()).toBe('1.5 KB')
    expect(wrapper.get('.file-icon-lg').text()).toBe('📄')
    expect(wrapper.get('.download-btn').text()).toBe('⬇️下载')
    expect(tips(wrapper)).toEqual(['• 点击文件即可下载到手机', '• 文件列表每3秒自动刷新', '• 下载的文件将保存至手机默认下载目录'])
    expect(service.requests).toEqual(['GET /api/mode', 'GET /api/files'])
  })

  it('shows the empty state while nothing is offered', async () => {
    wrapper = await mountPhone(fakeService({ mode: 'send' }))
    expect(wrapper.get('.empty-state').text()).toBe('📁暂无共享文件请在电脑端选择要发送的文件')
  })

  it('shows the upload card and the send tips while the PC receives', async () => {
    const service = fakeService({ mode: 'receive' })
    wrapper = await mountPhone(service)
    expect(title(wrapper)).toBe('发送文件给电脑')
    expect(wrapper.get('.upload-card .card-title').text()).toBe('选择文件')
    expect(wrapper.get('.upload-card .card-subtitle').text()).toBe('发送到电脑端')
    expect(wrapper.get('.upload-placeholder').text()).toBe('📤点击选择文件支持多选，文件将上传至电脑')
    expect(tips(wrapper)).toEqual(['• 仅在局域网内传输，无需消耗流量', '• 支持断点续传（大文件建议在Wi-Fi下传输）'])
    expect(service.requests).toEqual(['GET /api/mode', 'GET /api/uploads'])
    const input = wrapper.get('#mobile-file-input').element
    expect([input.type, input.multiple, input.accept, input.className]).toEqual(['file', true, '', 'file-input'])
  })

  it('requests no list when the first mode read fails, and polls first after 3000 ms', async () => {
    const service = fakeService({ mode: 'receive' })
    service.down = true
    wrapper = await mountPhone(service)
    expect(service.requests).toEqual(['GET /api/mode'])
    expect(status(wrapper).text()).toBe('连接已断开')
    await tick(2999)
    expect(service.requests).toHaveLength(1)
    service.down = false
    await tick(1)
    expect(service.requests).toEqual(['GET /api/mode', 'GET /api/mode', 'GET /api/uploads'])
    // "receive" is what the phone already shows: no switch.
    expect(overlay(wrapper).exists()).toBe(false)
    expect(status(wrapper).text()).toBe('已连接至 localhost')
  })

  it('leaves the initial send screen through the overlay when the first answered poll says "send"', async () => {
    const service = fakeService({ mode: 'send' })
    service.down = true
    wrapper = await mountPhone(service)
    service.down = false
    await tick(3000)
    expect(overlay(wrapper).text()).toBe('📥接收电脑文件')
    await tick(600)
    expect(title(wrapper)).toBe('接收电脑文件')
  })
})

describe('switch rule of the poll', () => {
  // Loaded with service mode "send" at stamp 100: the phone receives.
  async function loaded() {
    const service = fakeService({ mode: 'send', timestamp: 100 })
    wrapper = await mountPhone(service)
    service.requests.length = 0
    return service
  }

  it('switches on a new mode with a new stamp, through the 600 ms overlay', async () => {
    const service = await loaded()
    Object.assign(service, { mode: 'receive', timestamp: 200 })
    await tick(3000)
    expect(overlay(wrapper).get('.mode-transition-icon').text()).toBe('📤')
    expect(overlay(wrapper).get('.mode-transition-text').text()).toBe('发送文件给电脑')
    // Under the overlay the page still shows the old mode, and no list is asked for yet.
    expect(title(wrapper)).toBe('接收电脑文件')
    expect(wrapper.find('.file-list-card').exists()).toBe(true)
    expect(service.requests).toEqual(['GET /api/mode'])
    await tick(599)
    expect(overlay(wrapper).exists()).toBe(true)
    await tick(1)
    expect(overlay(wrapper).exists()).toBe(false)
    expect(title(wrapper)).toBe('发送文件给电脑')
    expect(wrapper.find('.upload-card').exists()).toBe(true)
    expect(service.requests).toEqual(['GET /api/mode', 'GET /api/uploads'])
  })

  it.each([
    ['a new mode with the old stamp (a scan)', 'receive', 100],
    ['the followed mode with a new stamp', 'send', 200],
    ['nothing new', 'send', 100],
  ])('does not move on %s', async (_, mode, timestamp) => {
    const service = await loaded()
    Object.assign(service, { mode, timestamp })
    await tick(3000)
    expect(overlay(wrapper).exists()).toBe(false)
    await tick(600)
    expect(title(wrapper)).toBe('接收电脑文件')
    expect(service.requests).toEqual(['GET /api/mode', 'GET /api/files'])
  })

  it('takes the new stamp of an unmoved poll, so a later change needs a stamp of its own', async () => {
    const service = await loaded()
    Object.assign(service, { mode: 'send', timestamp: 200 })
    await tick(3000)
    service.mode = 'receive' // mode changes, stamp stays 200: not a stamped change any more
    await tick(3000)
    expect(overlay(wrapper).exists()).toBe(false)
    service.timestamp = 300
    await tick(3000)
    expect(overlay(wrapper).exists()).toBe(true)
  })

  it('switches on the first answered poll after a stamped change made while disconnected', async () => {
    const service = await loaded()
    service.down = true
    Object.assign(service, { mode: 'receive', timestamp: 200 })
    await tick(3000)
    expect(status(wrapper).text()).toBe('连接已断开')
    expect(title(wrapper)).toBe('接收电脑文件')
    service.down = false
    await tick(3000)
    expect(overlay(wrapper).exists()).toBe(true)
    await tick(600)
    expect(title(wrapper)).toBe('发送文件给电脑')
    expect(status(wrapper).text()).toBe('已连接至 localhost')
  })

  it('keeps the list when a refresh fails, and a failed poll still refreshes the list', async () => {
    const service = await loaded()
    service.files = [{ name: 'one.mp4', size: 10 }]
    await tick(3000)
    expect(wrapper.findAll('.file-item')).toHaveLength(1)
    service.garbled.add('/api/mode')
    await tick(3000)
    // The mode read failed, the list read after it was answered: the last one to finish counts.
    expect(service.requests.slice(-2)).toEqual(['GET /api/mode', 'GET /api/files'])
    expect(status(wrapper).text()).toBe('已连接至 localhost')
    service.garbled = new Set(['/api/files'])
    service.files = []
    await tick(3000)
    expect(status(wrapper).text()).toBe('连接已断开')
    expect(wrapper.get('.file-item-name').text()).toBe('one.mp4')
  })

  it('lets a slow mode answer delay the next poll instead of asking again beside it', async () => {
    const service = await loaded()
    service.hold('GET /api/mode')
    await tick(3000)
    await tick(6000)
    expect(service.requests).toEqual(['GET /api/mode'])
    service.release()
    await tick(0)
    expect(service.requests).toEqual(['GET /api/mode', 'GET /api/files', 'GET /api/mode', 'GET /api/files'])
  })

  it('leaves no timer behind when unmounted during the overlay', async () => {
    const service = await loaded()
    Object.assign(service, { mode: 'receive', timestamp: 200 })
    await tick(3000)
    expect(overlay(wrapper).exists()).toBe(true)
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })

  it('stops polling when unmounted', async () => {
    const service = await loaded()
    wrapper.unmount()
    await tick(10000)
    expect(service.requests).toEqual([])
  })
})

describe('removing an offered file', () => {
  const offered = () => [
    { name: 'a b#1.txt', size: 1 }, { name: '报告.pdf', size: 2 }, { name: 'c.zip', size: 3 },
  ]
  const names = (w) => w.findAll('.file-item-name').map((n) => n.text())

  it('asks first and sends nothing when cancelled', async () => {
    const service = fakeService({ mode: 'send', files: offered() })
    wrapper = await mountPhone(service)
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false)
    await wrapper.findAll('.delete-btn')[1].trigger('click')
    expect(confirm).toHaveBeenCalledWith('确定要删除 "报告.pdf" 吗？')
    expect(service.requests.filter((r) => r.startsWith('DELETE'))).toEqual([])
    expect(names(wrapper)).toEqual(['a b#1.txt', '报告.pdf', 'c.zip'])
  })

  it.each([
    ['a b#1.txt', 0, 'DELETE /api/files/a%20b%231.txt'],
    ['报告.pdf', 1, 'DELETE /api/files/%E6%8A%A5%E5%91%8A.pdf'],
  ])('deletes %s with the encoded name', async (name, row, request) => {
    const service = fakeService({ mode: 'send', files: offered() })
    wrapper = await mountPhone(service)
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    await wrapper.findAll('.delete-btn')[row].trigger('click')
    await tick(0)
    expect(service.requests.at(-1)).toBe(request)
    expect(names(wrapper)).not.toContain(name)
    expect(names(wrapper)).toHaveLength(2)
  })

  it('removes the row also when the request fails to connect', async () => {
    const service = fakeService({ mode: 'send', files: offered() })
    wrapper = await mountPhone(service)
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    service.down = true
    await wrapper.findAll('.delete-btn')[2].trigger('click')
    await tick(0)
    expect(names(wrapper)).toEqual(['a b#1.txt', '报告.pdf'])
    expect(status(wrapper).text()).toBe('已连接至 localhost')
  })

  it('removes the row by name when the list changed while the request was under way', async () => {
    const service = fakeService({ mode: 'send', files: offered() })
    wrapper = await mountPhone(service)
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    service.hold('DELETE')
    await wrapper.findAll('.delete-btn')[1].trigger('click') // 报告.pdf, the second row
    // A refresh puts a new file first before the DELETE completes.
    service.files = [{ name: 'new.apk', size: 9 }, ...offered()]
    await tick(3000)
    expect(names(wrapper)).toEqual(['new.apk', 'a b#1.txt', '报告.pdf', 'c.zip'])
    service.release()
    await tick(0)
    expect(names(wrapper)).toEqual(['new.apk', 'a b#1.txt', 'c.zip'])
  })
})
