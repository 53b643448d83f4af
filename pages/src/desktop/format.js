// Pure helpers of the desktop page: address choice, names, sizes, emoji, stored settings.

export const CONFIG_KEY = 'parcelora-config'

// Prefer the Wi-Fi adapter, then a home network, then a company network, then whatever comes first.
export function pickDefaultIp(list) {
  if (!Array.isArray(list) || list.length === 0) return null
  const pick =
    list.find((i) => i.is_wireless === true) ??
    list.find((i) => String(i.ip).startsWith('192.168.')) ??
    list.find((i) => String(i.ip).startsWith('10.')) ??
    list[0]
  return pick.ip
}

// The name shown for a chosen path: its last component under either separator.
export function displayName(path) {
  const name = path.split('\\').pop().split('/').pop()
  return name || path
}

export function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`
}

const EMOJI = {
  pdf: '📄', txt: '📄',
  doc: '📝', docx: '📝',
  xls: '📊', xlsx: '📊',
  ppt: '📈', pptx: '📈',
  zip: '📦', rar: '📦', '7z': '📦', dll: '📦',
  jpg: '🖼️', jpeg: '🖼️', png: '🖼️', gif: '🖼️',
  mp4: '🎬',
  mp3: '🎵',
  json: '📋',
  html: '🌐',
  css: '🎨',
  js: '⚙️',
  ts: '📘',
  exe: '⚡',
  apk: '📱',
  ipa: '🍎',
}

export function fileEmoji(name) {
  const ext = String(name).split('.').pop().toLowerCase()
  return Object.hasOwn(EMOJI, ext) ? EMOJI[ext] : '📄'
}

// The message shown for a failed start: an error's own message, any other value as JSON text.
export function failureText(err) {
  if (err instanceof Error) return err.message
  return JSON.stringify(err)
}

export function scanAddresses(ip, port) {
  const base = `http://${ip}:${port}/api/scan`
  return { send: `${base}?mode=send`, receive: `${base}?mode=receive` }
}

// The stored settings object, or null when nothing is stored; throws when the text is no JSON object.
export function readStoredSettings(storage) {
  const text = storage.getItem(CONFIG_KEY)
  if (!text) return null
  const value = JSON.parse(text)
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new Error('stored settings are not a JSON object')
  }
  return value
}

// Both writers answer the text they stored.
export function writeSettings(storage, { ip, port, savePath }) {
  const text = JSON.stringify({ ip, port, savePath })
  storage.setItem(CONFIG_KEY, text)
  return text
}

// Keeps every stored key in its place; a new "activeView" goes last.
export function storeActiveView(storage, view) {
  const stored = readStoredSettings(storage) ?? {}
  stored.activeView = view
  const text = JSON.stringify(stored)
  storage.setItem(CONFIG_KEY, text)
  return text
}

// What the page takes from stored settings; `pickedIp` is the address loadIps chose.
export function applyStoredSettings(stored, pickedIp) {
  const ip = stored.ip ? stored.ip : pickedIp
  const savePath = stored.savePath ? stored.savePath : ''
  let activeView = null
  if (stored.activeView) activeView = stored.activeView
  else if (stored.ip && stored.savePath) activeView = 'send'
  return { ip, port: stored.port ? stored.port : 8080, savePath, activeView }
}

// The field's text as a number where it reads as one, else the text itself.
export function portFromInput(text) {
  const n = parseFloat(text)
  return Number.isNaN(n) ? text : n
}

// The page never starts the service on a port no phone can use: port 0 would have the system pick one
// that the page never learns. Texts and fractions are left to the command's own argument check.
export const PORT_RANGE_MESSAGE = '端口号必须在 1 到 65535 之间'
export function portOutOfRange(port) {
  return typeof port === 'number' && !(port >= 1 && port <= 65535)
}

export function baseUrlOf(ip, port) {
  if (!ip || port === 0 || port === '' || port == null) return ''
  return `http://${ip}:${port}`
}
