import { describe, expect, it } from 'vitest'
import { fileEmoji, flip, formatSize, isIOSAgent } from '../src/mobile/format.js'
import { downloadAddress } from '../src/mobile/transfer.js'

describe('fileEmoji', () => {
  it.each([
    ['a.pdf', '📄'], ['a.txt', '📄'], ['a.doc', '📝'], ['a.docx', '📝'], ['a.xls', '📊'], ['a.xlsx', '📊'],
    ['a.ppt', '📈'], ['a.pptx', '📈'], ['a.zip', '📦'], ['a.rar', '📦'], ['a.7z', '📦'],
    ['a.jpg', '🖼️'], ['a.jpeg', '🖼️'], ['a.png', '🖼️'], ['a.gif', '🖼️'], ['a.mp4', '🎬'], ['a.mp3', '🎵'],
    ['a.json', '📋'], ['a.html', '🌐'], ['a.apk', '📱'], ['a.ipa', '🍎'],
    ['Photo.JPG', '🖼️'], ['archive.tar.gz', '📄'], ['README', '📄'], ['apk', '📱'], ['name.', '📄'],
    ['x.constructor', '📄'], ['constructor', '📄'], ['x.__proto__', '📄'], ['x.toString', '📄'],
    ['x.hasOwnProperty', '📄'], ['style.css', '📄'], ['app.exe', '📄'], ['.mp3', '🎵'],
  ])('%s gives %s', (name, emoji) => {
    expect(fileEmoji(name)).toBe(emoji)
  })

  it('carries the variation selector of the picture emoji', () => {
    expect([...fileEmoji('a.png')].map((c) => c.codePointAt(0))).toEqual([0x1f5bc, 0xfe0f])
  })
})

describe('formatSize', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1075, '1.0 KB'], [1076, '1.1 KB'],
    [1048575, '1024.0 KB'], [1048576, '1.0 MB'], [5368709120, '5120.0 MB'], [10737418240, '10240.0 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text)
  })
})

describe('mode and agent rules', () => {
  it.each([['send', 'receive'], ['receive', 'send'], ['other', 'send'], [undefined, 'send']])(
    'flip(%s) is %s', (mode, flipped) => expect(flip(mode)).toBe(flipped))

  it.each([
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', true],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', true],
    ['something IPOD something', true],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile Safari/537.36', false],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', false],
    ['', false],
  ])('%s is iOS: %s', (agent, ios) => expect(isIOSAgent(agent)).toBe(ios))
})

describe('downloadAddress', () => {
  it.each([
    ['a b#1.txt', '/api/download/a%20b%231.txt?t=1700000000123'],
    ['报告.pdf', '/api/download/%E6%8A%A5%E5%91%8A.pdf?t=1700000000123'],
    ["x-_.!~*'().bin", "/api/download/x-_.!~*'().bin?t=1700000000123"],
    ['a/b?c&d%e', '/api/download/a%2Fb%3Fc%26d%25e?t=1700000000123'],
  ])('%s goes to %s', (name, address) => {
    expect(downloadAddress(name, 1700000000123)).toBe(address)
  })
})
