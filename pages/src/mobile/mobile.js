// State and behaviour of the phone page, apart from its template so that tests can drive it.
import { computed, ref } from 'vue'
import { flip, isIOSAgent } from './format.js'
import { deleteEntry, downloadAddress, getJsonObject, startDownload, uploadFile } from './transfer.js'

const POLL_MS = 3000
const SWITCH_MS = 600
const RESET_MS = 3000

const browserClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
}

// http: getJsonObject(address) resolves to a JSON object or fails; deleteEntry(address) never fails.
// upload(file, onProgress) and download(address, name, ios) as in transfer.js; confirm(text) answers
// true or false; clock: now, setTimeout and clearTimeout.
export function createMobile({
  http = { getJsonObject, deleteEntry },
  upload = uploadFile,
  download = startDownload,
  confirm = (text) => window.confirm(text),
  clock = browserClock,
  userAgent = navigator.userAgent,
} = {}) {
  const mobileMode = ref('send')
  const fileList = ref([])
  const hostName = ref('')
  const lastTimestamp = ref(0)
  const switching = ref(false)
  const switchTarget = ref('send')
  const connected = ref(false)

  const selectedFiles = ref([])
  const uploadProgress = ref(0)
  const uploading = ref(false)
  const uploadStatus = ref('idle')
  const isIOS = isIOSAgent(userAgent)
  const selectedSize = computed(() => selectedFiles.value.reduce((sum, f) => sum + f.size, 0))

  // Every pending timer, so that unmounting stops them all; after that none starts.
  const timers = new Set()
  let stopped = false

  function later(ms, fn) {
    if (stopped) return null
    const id = clock.setTimeout(() => {
      timers.delete(id)
      fn()
    }, ms)
    timers.add(id)
    return id
  }

  function cancel(id) {
    clock.clearTimeout(id)
    timers.delete(id)
  }

  const listBase = () => (mobileMode.value === 'receive' ? '/api/files' : '/api/uploads')

  async function refreshList() {
    try {
      const answer = await http.getJsonObject(listBase())
      fileList.value = Array.isArray(answer.files) ? answer.files : []
      connected.value = true
    } catch {
      connected.value = false
    }
  }

  // The mode read of the load and of the poll; null when it got no answer.
  async function readMode() {
    try {
      return await http.getJsonObject('/api/mode')
    } catch {
      connected.value = false
      return null
    }
  }

  async function loadMode() {
    const answer = await readMode()
    if (!answer) return
    mobileMode.value = flip(answer.mode)
    lastTimestamp.value = answer.timestamp
    connected.value = true
    refreshList()
  }

  // Ends when the list read that follows the mode read has ended, after a switch included.
  async function pollMode() {
    const answer = await readMode()
    if (!answer) return refreshList()
    const target = flip(answer.mode)
    connected.value = true
    // Only a change that carries a new stamp moves the page; a scan changes the mode unstamped.
    if (target !== mobileMode.value && answer.timestamp !== lastTimestamp.value) {
      lastTimestamp.value = answer.timestamp
      switchTarget.value = target
      switching.value = true
      await new Promise((resolve) => later(SWITCH_MS, resolve))
      mobileMode.value = target
      switching.value = false
      return refreshList()
    }
    lastTimestamp.value = answer.timestamp
    return refreshList()
  }

  // A poll every 3000 ms, each timed from the start of the one before; a poll that takes longer
  // delays the next until it has ended, so polls never overlap.
  async function keepPolling() {
    const due = new Promise((resolve) => later(POLL_MS, resolve))
    await pollMode()
    await due
    keepPolling()
  }

  async function removeFile(name) {
    if (!confirm(`确定要删除 "${name}" 吗？`)) return
    await http.deleteEntry(`${listBase()}/${encodeURIComponent(name)}`)
    // By name: a refresh may have replaced the list while the request was under way.
    const index = fileList.value.findIndex((f) => f.name === name)
    if (index >= 0) fileList.value.splice(index, 1)
  }

  // Each batch gets a number. A new batch cancels the pending reset of the previous one, and only
  // the latest batch may schedule one, so an earlier batch never clears a later batch's card.
  let batchNumber = 0
  let resetTimer = null

  function scheduleReset(batch) {
    if (batch !== batchNumber) return
    cancel(resetTimer)
    resetTimer = later(RESET_MS, () => {
      uploadStatus.value = 'idle'
      selectedFiles.value = []
    })
  }

  function percentOf(bytes, total) {
    return total === 0 ? 0 : Math.min(100, Math.round((bytes / total) * 100))
  }

  async function uploadBatch() {
    const files = selectedFiles.value
    if (files.length === 0) return
    const batch = ++batchNumber
    cancel(resetTimer)
    uploading.value = true
    uploadProgress.value = 0
    uploadStatus.value = 'uploading'
    const total = files.reduce((sum, f) => sum + f.size, 0)
    let done = 0
    for (const file of files) {
      try {
        await upload(file, (sent) => {
          uploadProgress.value = percentOf(done + sent, total)
        })
      } catch (error) {
        console.error('[upload] error:', error.message)
        uploadStatus.value = 'error'
        uploading.value = false
        scheduleReset(batch)
        return
      }
      done += file.size
      uploadProgress.value = percentOf(done, total)
    }
    uploadStatus.value = 'success'
    uploading.value = false
    scheduleReset(batch)
  }

  // The files of one choice in the picker; ends when their batch has ended.
  async function chooseFiles(files) {
    if (!files || files.length === 0) return
    selectedFiles.value = Array.from(files)
    await uploadBatch()
  }

  // A stable row key for each chosen file; names need not be unique.
  const fileKeys = new WeakMap()
  let lastKey = 0
  function fileKey(file) {
    if (!fileKeys.has(file)) fileKeys.set(file, ++lastKey)
    return fileKeys.get(file)
  }

  function downloadFile(name) {
    download(downloadAddress(name, clock.now()), name, isIOS)
  }

  function mount(host) {
    hostName.value = host
    loadMode()
    later(POLL_MS, keepPolling)
  }

  function unmount() {
    stopped = true
    for (const id of timers) clock.clearTimeout(id)
    timers.clear()
  }

  return {
    mobileMode, fileList, hostName, lastTimestamp, switching, switchTarget, connected,
    selectedFiles, uploadProgress, uploading, uploadStatus, selectedSize, isIOS,
    refreshList, loadMode, pollMode, removeFile, uploadBatch, chooseFiles, fileKey, downloadFile,
    mount, unmount,
  }
}
