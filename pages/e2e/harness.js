// Drives build/src/service/service_harness for end-to-end tests: start/stop lines on its standard
// input, one JSON answer line per command on its standard error, log lines on standard output.
import { spawn } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { createInterface } from 'node:readline'
import { existsSync } from 'node:fs'

export const repoRoot = fileURLToPath(new URL('../../', import.meta.url))
export const harnessPath = process.env.PARCELORA_HARNESS ?? `${repoRoot}build/src/service/service_harness`

// pagesFolder: the folder of built pages to serve instead of the one the service finds itself.
export function startHarness({ windowOrigin, pagesFolder } = {}) {
  if (!existsSync(harnessPath)) throw new Error(`service harness not built: ${harnessPath}`)
  const args = [
    ...(windowOrigin ? ['--window-origin', windowOrigin] : []),
    ...(pagesFolder ? ['--pages-folder', pagesFolder] : []),
  ]
  const child = spawn(harnessPath, args, { stdio: ['pipe', 'pipe', 'pipe'] })
  const logLines = []
  const answers = []
  const waiters = []
  createInterface({ input: child.stdout }).on('line', (l) => logLines.push(l))
  createInterface({ input: child.stderr }).on('line', (l) => {
    let value
    try { value = JSON.parse(l) } catch { return }
    const w = waiters.shift()
    if (w) w(value); else answers.push(value)
  })
  const command = (line) => new Promise((resolve) => {
    waiters.push(resolve)
    child.stdin.write(line + '\n')
  })
  return {
    logLines,
    // Resolves to the harness answer: {ok, answer, bound_port} or {ok:false, error}.
    start: (ip, port, savePath) => command(`start ${ip} ${port} ${savePath}`),
    stop: () => command('stop'),
    // Moves the service's monotonic clock forward by ms.
    advanceClock: (ms) => command(`advance-clock ${ms}`),
    async close() {
      child.stdin.end()
      await new Promise((resolve) => { child.once('exit', resolve); setTimeout(() => { child.kill('SIGKILL'); resolve() }, 3000) })
    },
  }
}

// Debian's Chromium; Playwright passes --no-sandbox itself.
export const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium'
// A phone's browser has a UTF-8 locale; under C (no LANG) Chromium names non-ASCII downloads "download".
export const chromiumEnv = { ...process.env, LANG: 'C.UTF-8' }
export const chromiumArgs = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
]
