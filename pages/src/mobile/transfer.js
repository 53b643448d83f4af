// The phone page's requests: lists, mode, removal, upload and download.

// An upload is given up only when its body has not moved for this long; the whole request has no
// time limit, so a large file on a slow network still gets through.
export const UPLOAD_STALL_MS = 60000

function isJsonObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

// Fetches a relative address and reads its body as a JSON object, whatever the status.
export async function getJsonObject(address) {
  const response = await fetch(address)
  const body = await response.json()
  if (!isJsonObject(body)) throw new Error('not a JSON object')
  return body
}

// A DELETE whose outcome does not matter: the row goes in any case, and the next refresh shows the
// file again if it is still offered.
export async function deleteEntry(address) {
  try {
    await fetch(address, { method: 'DELETE' })
  } catch {
    // see above
  }
}

// One file in one multipart request. onProgress receives the request-body bytes sent so far,
// multipart framing included. Fails with an Error whose message is the reason.
export function uploadFile(file, onProgress) {
  return new Promise((resolve, reject) => {
    const body = new FormData()
    body.append('file', file)
    const xhr = new XMLHttpRequest()
    let settled = false
    let stallTimer = null
    const settle = (fn, value) => {
      if (settled) return
      settled = true
      clearTimeout(stallTimer)
      fn(value)
    }
    const fail = (reason) => settle(reject, new Error(reason))
    const watch = () => {
      clearTimeout(stallTimer)
      stallTimer = setTimeout(() => {
        fail('Upload timeout')
        xhr.abort()
      }, UPLOAD_STALL_MS)
    }

    xhr.open('POST', '/api/upload', true)
    xhr.upload.onprogress = (event) => {
      watch()
      if (event.lengthComputable) onProgress(event.loaded)
    }
    xhr.onload = () => {
      if (xhr.status < 200 || xhr.status > 299) return fail(`HTTP ${xhr.status}`)
      let answer
      try {
        answer = JSON.parse(xhr.responseText)
      } catch {
        return fail('Invalid response')
      }
      if (!isJsonObject(answer)) return fail('Invalid response')
      if (answer.success === true) return settle(resolve)
      fail(typeof answer.message === 'string' ? answer.message : 'Upload failed')
    }
    xhr.onerror = () => fail('Network error')
    xhr.onabort = () => fail('Network error')
    watch()
    xhr.send(body)
  })
}

export function downloadAddress(name, now = Date.now()) {
  return `/api/download/${encodeURIComponent(name)}?t=${now}`
}

// Page navigation, kept in one place so that tests can watch it.
export const navigation = {
  go: (address) => window.location.assign(address),
}

// The service answers a download as an attachment with the file's name, so the browser saves it
// itself, streaming it to disk; the page never holds the file.
export function startDownload(address, name, ios) {
  if (ios) {
    navigation.go(address)
    return
  }
  const link = document.createElement('a')
  link.href = address
  link.download = name
  document.body.appendChild(link)
  link.click()
  link.remove()
}
