// The page side of the native bridge of the desktop window.
//
// Commands go to the native side as one message {cmd, args} on the script message handler
// "parcelora"; the promise it returns resolves with the command's JSON answer or rejects with the
// command's error value. Events come back through window.__parcelora_bridge.emit(event, payload),
// which the native side calls by evaluating script in the page.

const listeners = new Map() // id -> { event, handler }
let nextId = 1

function channel() {
  const handler = window.webkit?.messageHandlers?.parcelora
  if (!handler) throw new Error('native bridge unavailable')
  return handler
}

export function invokeCommand(cmd, args = {}) {
  try {
    return Promise.resolve(channel().postMessage({ cmd, args }))
  } catch (e) {
    return Promise.reject(e)
  }
}

window.__parcelora_bridge = {
  emit(event, payload) {
    for (const { event: name, handler } of [...listeners.values()]) {
      if (name === event) handler({ event, payload })
    }
  },
}

// Resolves to a function that removes the subscription again.
export async function listenEvent(event, handler) {
  const id = nextId++
  listeners.set(id, { event, handler })
  await invokeCommand('event_listen', { event, id })
  return () => unlistenEvent(event, id)
}

export async function unlistenEvent(event, id) {
  listeners.delete(id)
  await invokeCommand('event_unlisten', { event, id })
}

// The native open dialog. Resolves to an array of paths (multiple), one path, or null when cancelled.
export function openDialog({ multiple = false, directory = false, title } = {}) {
  return invokeCommand('dialog_open', { multiple, directory, title })
}
