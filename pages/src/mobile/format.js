// Texts and small rules of the phone page that need no component state.

// The phone takes the other side of the PC's mode.
export function flip(mode) {
  return mode === 'send' ? 'receive' : 'send'
}

export function modeTitle(mode) {
  return mode === 'send' ? '发送文件给电脑' : '接收电脑文件'
}

export function modeIcon(mode) {
  return mode === 'send' ? '📤' : '📥'
}

export function formatSize(bytes) {
  // bytes / 1024 and bytes / 1048576 are exact binary fractions with no decimal ties,
  // so toFixed rounds them exactly.
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / 1048576).toFixed(1)} MB`
}

// A Map, so that a name such as "x.constructor" finds nothing inherited.
const emojiByExtension = new Map([
  ['pdf', '📄'], ['txt', '📄'],
  ['doc', '📝'], ['docx', '📝'],
  ['xls', '📊'], ['xlsx', '📊'],
  ['ppt', '📈'], ['pptx', '📈'],
  ['zip', '📦'], ['rar', '📦'], ['7z', '📦'],
  ['jpg', '🖼️'], ['jpeg', '🖼️'], ['png', '🖼️'], ['gif', '🖼️'],
  ['mp4', '🎬'],
  ['mp3', '🎵'],
  ['json', '📋'],
  ['html', '🌐'],
  ['apk', '📱'],
  ['ipa', '🍎'],
])

export function fileEmoji(name) {
  const extension = name.slice(name.lastIndexOf('.') + 1).toLowerCase()
  return emojiByExtension.get(extension) ?? '📄'
}

export function isIOSAgent(userAgent) {
  return /iphone|ipad|ipod/i.test(userAgent ?? '')
}
