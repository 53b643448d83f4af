import { describe, it, expect, beforeEach } from 'vitest'
import {
  pickDefaultIp, displayName, formatSize, fileEmoji, failureText, scanAddresses, portFromInput,
  baseUrlOf, applyStoredSettings, readStoredSettings, writeSettings, storeActiveView, CONFIG_KEY,
} from '../src/desktop/format.js'

const iface = (name, ip, is_wireless = false) => ({ name, ip, is_wireless })

describe('address choice', () => {
  it.each([
    ['wireless wins over a home network', [iface('eth0', '192.168.1.5'), iface('wlan0', '10.0.0.7', true)], '10.0.0.7'],
    ['home network before company network', [iface('a', '172.16.0.2'), iface('b', '10.1.1.1'), iface('c', '192.168.0.9')], '192.168.0.9'],
    ['company network before the rest', [iface('a', '172.16.0.2'), iface('b', '10.1.1.1')], '10.1.1.1'],
    ['the first when nothing matches', [iface('a', '172.16.0.2'), iface('b', '172.17.0.1')], '172.16.0.2'],
    ['the first wireless of several', [iface('a', '192.168.0.2'), iface('w1', '172.20.0.1', true), iface('w2', '10.0.0.1', true)], '172.20.0.1'],
    ['an empty list picks nothing', [], null],
  ])('%s', (_, list, want) => {
    expect(pickDefaultIp(list)).toBe(want)
  })
})

describe('display name of a chosen path', () => {
  it.each([
    ['C:\\Users\\me\\report.pdf', 'report.pdf'],
    ['/home/me/photo.jpg', 'photo.jpg'],
    ['C:\\mixed/dir\\a/b.txt', 'b.txt'],
    ['/home/me/folder/', '/home/me/folder/'],
    ['D:\\Inbox\\', 'D:\\Inbox\\'],
    ['plain.txt', 'plain.txt'],
  ])('%s shows %s', (path, want) => {
    expect(displayName(path)).toBe(want)
  })
})

describe('formatSize', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1075, '1.0 KB'], [1076, '1.1 KB'], [1536, '1.5 KB'],
    [1048575, '1024.0 KB'], [1048576, '1.0 MB'], [5368709120, '5120.0 MB'],
  ])('%d bytes', (bytes, want) => {
    expect(formatSize(bytes)).toBe(want)
  })
})

describe('fileEmoji', () => {
  it.each([
    ['Report.PDF', '📄'], ['notes.txt', '📄'], ['a.docx', '📝'], ['b.xls', '📊'], ['c.PPTX', '📈'],
    ['x.7z', '📦'], ['lib.dll', '📦'], ['IMG_1.JPG', '🖼️'], ['anim.gif', '🖼️'], ['clip.mp4', '🎬'],
    ['song.mp3', '🎵'], ['data.json', '📋'], ['page.html', '🌐'], ['site.css', '🎨'], ['app.js', '⚙️'],
    ['types.ts', '📘'], ['setup.exe', '⚡'], ['app.apk', '📱'], ['app.ipa', '🍎'],
    ['archive.tar.gz', '📄'], ['zip', '📦'], ['notes.', '📄'], ['README', '📄'], ['x.constructor', '📄'],
  ])('%s shows %s', (name, want) => {
    expect(fileEmoji(name)).toBe(want)
  })

  it('writes the two emoji with a variation selector as such', () => {
    expect([...fileEmoji('a.png')].map((c) => c.codePointAt(0))).toEqual([0x1f5bc, 0xfe0f])
    expect([...fileEmoji('a.js')].map((c) => c.codePointAt(0))).toEqual([0x2699, 0xfe0f])
  })
})

describe('start failure text', () => {
  it.each([
    ['a plain text in its JSON form', 'Save path does not exist: "C:\\x"', '"Save path does not exist: \\"C:\\\\x\\""'],
    ['an error object by its message', new Error('invalid args `port`'), 'invalid args `port`'],
    ['any other value as JSON', { code: 1 }, '{"code":1}'],
  ])('%s', (_, value, want) => {
    expect(failureText(value)).toBe(want)
  })
})

describe('addresses', () => {
  it('builds both scan addresses', () => {
    const a = scanAddresses('192.168.1.5', 8080)
    expect(a.send).toBe('http://192.168.1.5:8080/api/scan?mode=send')
    expect(a.receive).toBe('http://192.168.1.5:8080/api/scan?mode=receive')
    expect([a.send.length, a.receive.length]).toEqual([42, 45])
  })

  it.each([
    ['192.168.1.5', 8080, 'http://192.168.1.5:8080'],
    ['', 8080, ''],
    ['192.168.1.5', 0, ''],
    ['192.168.1.5', '', ''],
    ['192.168.1.5', '9000', 'http://192.168.1.5:9000'],
  ])('base of %s and %s', (ip, port, want) => {
    expect(baseUrlOf(ip, port)).toBe(want)
  })

  it.each([['8080', 8080], ['', ''], ['80.5', 80.5], ['abc', 'abc'], ['70000', 70000]])(
    'port field %j gives %j', (text, want) => {
      expect(portFromInput(text)).toBe(want)
    })
})

describe('stored settings', () => {
  beforeEach(() => localStorage.clear())

  it.each([
    ['everything stored', { ip: '10.0.0.2', port: 9000, savePath: '/in', activeView: 'receive' },
      { ip: '10.0.0.2', port: 9000, savePath: '/in', activeView: 'receive' }],
    ['no view but address and folder open the send view', { ip: '10.0.0.2', port: 9000, savePath: '/in' },
      { ip: '10.0.0.2', port: 9000, savePath: '/in', activeView: 'send' }],
    ['port 0 and no folder', { ip: '10.0.0.2', port: 0 },
      { ip: '10.0.0.2', port: 8080, savePath: '', activeView: null }],
    ['empty address keeps the picked one', { ip: '', savePath: '/in' },
      { ip: '192.168.0.9', port: 8080, savePath: '/in', activeView: null }],
    ['nothing useful', {}, { ip: '192.168.0.9', port: 8080, savePath: '', activeView: null }],
  ])('%s', (_, stored, want) => {
    expect(applyStoredSettings(stored, '192.168.0.9')).toEqual(want)
  })

  it('writes exactly ip, port, savePath in that order and drops a stored view', () => {
    localStorage.setItem(CONFIG_KEY, '{"activeView":"receive","ip":"x"}')
    writeSettings(localStorage, { ip: '192.168.1.20', port: 8080, savePath: 'D:\\Inbox' })
    expect(localStorage.getItem(CONFIG_KEY)).toBe('{"ip":"192.168.1.20","port":8080,"savePath":"D:\\\\Inbox"}')
  })

  it('stores a view behind the other keys and keeps an existing one in its place', () => {
    writeSettings(localStorage, { ip: '192.168.1.20', port: 8080, savePath: 'D:\\Inbox' })
    storeActiveView(localStorage, 'receive')
    expect(localStorage.getItem(CONFIG_KEY)).toBe('{"ip":"192.168.1.20","port":8080,"savePath":"D:\\\\Inbox","activeView":"receive"}')
    localStorage.setItem(CONFIG_KEY, '{"activeView":"send","ip":"a"}')
    storeActiveView(localStorage, 'settings')
    expect(localStorage.getItem(CONFIG_KEY)).toBe('{"activeView":"settings","ip":"a"}')
  })

  it('stores a view alone when nothing was stored', () => {
    storeActiveView(localStorage, 'send')
    expect(localStorage.getItem(CONFIG_KEY)).toBe('{"activeView":"send"}')
  })

  it.each(['not json', '[1,2]', 'null', '42'])('refuses a stored text %j that is no JSON object', (text) => {
    localStorage.setItem(CONFIG_KEY, text)
    expect(() => readStoredSettings(localStorage)).toThrow()
    expect(() => storeActiveView(localStorage, 'send')).toThrow()
    expect(localStorage.getItem(CONFIG_KEY)).toBe(text)
  })
})
