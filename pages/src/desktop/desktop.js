// State and behaviour of the desktop page, apart from its template so that tests can drive it.
import { ref, shallowRef, computed } from 'vue'
import QRCode from 'qrcode'
import { ElMessage, ElMessageBox } from 'element-plus'
import * as bridge from '../bridge.js'
import {
  CONFIG_KEY, pickDefaultIp, displayName, failureText, scanAddresses, readStoredSettings, writeSettings,
  storeActiveView, applyStoredSettings, portFromInput, baseUrlOf, portOutOfRange, PORT_RANGE_MESSAGE,
} from './format.js'

const SCAN_POLL_MS = 2000
const LIST_POLL_MS = 3000
const FIRST_LISTS_MS = 1000
const AFTER_ADD_MS = 500
// The web view takes a write to local storage at once and drops it a moment later when it cannot
// keep it on disk; the written text is read back after this long.
const STORED_CHECK_MS = 1000
export const NOT_STORED_MESSAGE = '设置无法保存，重启后将恢复默认设置'

// The native side rejects a command with an error whose message is the command's error text; the
// page treats that text as the failure value itself, as it does any other command failure.
export async function nativeInvoke(cmd, args) {
  try {
    return await bridge.invokeCommand(cmd, args)
  } catch (e) {
    throw e instanceof Error ? e.message : e
  }
}

const defaultUi = {
  notify: (type, message) => ElMessage({ type, message }),
  // Resolves when confirmed, rejects when cancelled or closed.
  confirm: (title, message) => ElMessageBox.confirm(message, title, { type: 'warning' }),
}

export function createDesktop({
  invoke = nativeInvoke,
  listen = bridge.listenEvent,
  openDialog = bridge.openDialog,
  makeQr = (text) => QRCode.toDataURL(text),
  ui = defaultUi,
  storage = window.localStorage,
  // Every request to the service goes through this one; the default reads the global at each call.
  fetch = (...args) => globalThis.fetch(...args),
} = {}) {
  const activeView = ref('settings')
  const ipList = ref([])
  const selectedIp = ref('')
  const port = ref(8080)
  const savePath = ref('')
  const serverRunning = ref(false)
  const phoneConnected = ref(false)
  const qrSend = ref('')
  const qrReceive = ref('')
  // The lists are only ever replaced whole, so their entries need no deep reactivity.
  const sharedFiles = shallowRef([])
  const receivedFiles = shallowRef([])
  const showAbout = ref(false)
  let autoStartTried = false
  let scanTimer = null
  let listTimer = null
  let unlistenAbout = null
  let storedCheck = null
  let notStoredShown = false

  const baseUrl = computed(() => baseUrlOf(selectedIp.value, port.value))

  function setPort(text) {
    port.value = portFromInput(text)
  }

  // Says once per page life that the settings are not kept, when the last text written is not there.
  function checkStored(text) {
    clearTimeout(storedCheck)
    storedCheck = setTimeout(() => {
      if (notStoredShown || storage.getItem(CONFIG_KEY) === text) return
      notStoredShown = true
      ui.notify('warning', NOT_STORED_MESSAGE)
    }, STORED_CHECK_MS)
  }

  function saveConfig() {
    checkStored(writeSettings(storage, { ip: selectedIp.value, port: port.value, savePath: savePath.value }))
  }

  async function loadIps() {
    ipList.value = await invoke('get_local_ips', {})
    const ip = pickDefaultIp(ipList.value)
    if (ip !== null) selectedIp.value = ip
    tryAutoStart()
  }

  async function loadConfig() {
    const stored = readStoredSettings(storage)
    if (stored) {
      const s = applyStoredSettings(stored, selectedIp.value)
      selectedIp.value = s.ip
      port.value = s.port
      savePath.value = s.savePath
      if (s.activeView) activeView.value = s.activeView
    } else {
      const dir = await invoke('get_downloads_dir', {})
      if (dir) savePath.value = dir
    }
    tryAutoStart()
  }

  async function tryAutoStart() {
    if (autoStartTried || serverRunning.value) return
    if (!selectedIp.value || !baseUrl.value || !savePath.value) return
    autoStartTried = true
    await startServer()
  }

  async function browseSavePath() {
    const dir = await invoke('select_directory', {})
    if (dir) {
      savePath.value = dir
      saveConfig()
    }
  }

  async function makeQrCodes() {
    const urls = scanAddresses(selectedIp.value, port.value)
    try {
      qrSend.value = await makeQr(urls.send)
      qrReceive.value = await makeQr(urls.receive)
    } catch (e) {
      console.error('QR code generation failed:', e)
    }
  }

  async function startServer() {
    if (portOutOfRange(port.value)) {
      ui.notify('error', PORT_RANGE_MESSAGE)
      return
    }
    try {
      await invoke('start_server_cmd', { ip: selectedIp.value, port: port.value, savePath: savePath.value })
    } catch (e) {
      ui.notify('error', failureText(e))
      return
    }
    serverRunning.value = true
    phoneConnected.value = false
    await makeQrCodes()
    saveConfig()
    ui.notify('success', '服务启动成功')
    startScanPolling()
    if (activeView.value === 'send' || activeView.value === 'receive') handleNavClick(activeView.value)
    setTimeout(() => {
      refreshShared()
      refreshReceived()
    }, FIRST_LISTS_MS)
  }

  function stopTimers() {
    clearInterval(scanTimer)
    clearInterval(listTimer)
    scanTimer = null
    listTimer = null
  }

  async function stopServer() {
    await invoke('stop_server_cmd', {})
    serverRunning.value = false
    qrSend.value = ''
    qrReceive.value = ''
    phoneConnected.value = false
    sharedFiles.value = []
    receivedFiles.value = []
    stopTimers()
    ui.notify('info', '服务已停止')
  }

  async function handleNavClick(view) {
    activeView.value = view
    try {
      checkStored(storeActiveView(storage, view))
    } catch {
      return
    }
    if (!serverRunning.value || (view !== 'send' && view !== 'receive')) return
    try {
      const res = await fetch(`${baseUrl.value}/api/mode`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ mode: view }),
      })
      if (!res.ok) console.error('[handleNavClick] POST /api/mode failed:', res.status, res.statusText)
    } catch (e) {
      console.error('[handleNavClick] fetch error:', e)
    }
  }

  function startScanPolling() {
    stopTimers()
    scanTimer = setInterval(pollScanned, SCAN_POLL_MS)
  }

  async function pollScanned() {
    let data
    try {
      data = await (await fetch(`${baseUrl.value}/api/is-scanned`)).json()
    } catch {
      return
    }
    if (data?.scanned === true && !phoneConnected.value) {
      phoneConnected.value = true
      startListPolling()
    } else if (data?.scanned === false && phoneConnected.value) {
      phoneConnected.value = false
    }
  }

  function startListPolling() {
    clearInterval(listTimer)
    listTimer = setInterval(() => {
      if (!serverRunning.value) return
      refreshShared()
      refreshReceived()
    }, LIST_POLL_MS)
  }

  // The refresh brings the same list most of the time; keeping the old one spares a re-render of every row.
  function replaceList(list, files) {
    if (JSON.stringify(files) !== JSON.stringify(list.value)) list.value = files
  }

  async function getJson(path) {
    return (await fetch(`${baseUrl.value}${path}`)).json()
  }

  async function refreshShared() {
    try {
      const data = await getJson('/api/files')
      if (Array.isArray(data.files)) replaceList(sharedFiles, data.files)
    } catch {
      // background refresh: keep the last list
    }
  }

  async function refreshReceived() {
    try {
      const data = await getJson('/api/uploads')
      replaceList(receivedFiles, data.files ?? [])
    } catch {
      // background refresh: keep the last list
    }
  }

  async function selectFiles() {
    let chosen
    try {
      chosen = await openDialog({ multiple: true, title: '选择要发送的文件' })
    } catch (e) {
      console.error('[selectFiles] dialog error:', e)
      ui.notify('error', '打开文件对话框失败')
      return
    }
    if (chosen == null) return
    const paths = Array.isArray(chosen) ? chosen : [chosen]
    for (const path of paths) {
      const name = displayName(path)
      try {
        const res = await fetch(`${baseUrl.value}/api/files`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ filePath: path }),
        })
        const data = await res.json()
        if (data.success) ui.notify('success', `已添加文件: ${name}`)
        else ui.notify('error', `添加失败: ${data.message || '未知错误'}`)
      } catch (e) {
        console.error('[selectFiles] POST error:', e)
        ui.notify('error', `添加文件失败: ${e?.message || '网络错误'}`)
      }
    }
    setTimeout(refreshShared, AFTER_ADD_MS)
  }

  function openReceivedFile(path) {
    return invoke('open_file', { path })
  }

  function openReceivedFolder(path) {
    return invoke('open_folder', { path })
  }

  async function confirmed(title, message) {
    try {
      await ui.confirm(title, message)
      return true
    } catch {
      return false
    }
  }

  // True only when the service answered {"success": true}.
  async function succeeded(path, init) {
    try {
      const res = await fetch(`${baseUrl.value}${path}`, init)
      return res.ok && (await res.json())?.success === true
    } catch {
      return false
    }
  }

  async function deleteReceived(entry) {
    if (!(await confirmed('确认删除', `确定要删除 "${entry.name}" 吗？`))) return
    if (await succeeded(`/api/uploads/${encodeURIComponent(entry.name)}`, { method: 'DELETE' })) {
      receivedFiles.value = receivedFiles.value.filter((f) => f.name !== entry.name)
      ui.notify('success', '已删除')
    } else {
      ui.notify('error', '删除失败')
      refreshReceived()
    }
  }

  async function clearReceived() {
    if (!(await confirmed('确认清空', '确定要清空所有接收记录吗？'))) return
    if (await succeeded('/api/uploads/clear', { method: 'POST' })) {
      receivedFiles.value = []
      ui.notify('success', '已清空')
    } else {
      ui.notify('error', '清空失败')
      refreshReceived()
    }
  }

  async function mount() {
    unlistenAbout = await listen('show-about-dialog', () => {
      showAbout.value = true
    })
    try {
      await loadIps()
      await loadConfig()
    } catch (e) {
      console.error('Initialization error:', e)
    }
  }

  function unmount() {
    if (unlistenAbout) unlistenAbout()
    stopTimers()
    clearTimeout(storedCheck)
  }

  return {
    activeView, ipList, selectedIp, port, savePath, serverRunning, phoneConnected, qrSend, qrReceive,
    sharedFiles, receivedFiles, showAbout, baseUrl,
    setPort, saveConfig, loadIps, loadConfig, tryAutoStart, browseSavePath, startServer, stopServer,
    handleNavClick, startScanPolling, startListPolling, refreshShared, refreshReceived, selectFiles,
    openReceivedFile, openReceivedFolder, deleteReceived, clearReceived, mount, unmount,
  }
}
