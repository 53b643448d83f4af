// The status dots' pulse: opacity 1 → 0.5 → 1 over 2 s, without end, one step every 250 ms. A CSS
// animation does the same look but keeps WebKit's display link ticking 60 times a second for as long
// as it runs, which costs real CPU where GL is drawn by the processor; a timer wakes the page only
// for each step.
import { ref } from 'vue'

export const PULSE_PERIOD_MS = 2000
export const PULSE_STEP_MS = 250

// The opacity at ms into the pulse: down from 1 to 0.5 in the first half, back up in the second.
export function pulseOpacityAt(ms) {
  const steps = PULSE_PERIOD_MS / PULSE_STEP_MS
  const step = Math.floor((((ms % PULSE_PERIOD_MS) + PULSE_PERIOD_MS) % PULSE_PERIOD_MS) / PULSE_STEP_MS)
  const down = step <= steps / 2 ? step : steps - step
  return 1 - down / steps
}

// One opacity for every dot shown, stepped while at least one dot is mounted.
export const pulseOpacity = ref(1)
let users = 0
let timer = null
let started = 0

export function joinPulse() {
  if (users++ === 0) {
    started = Date.now()
    pulseOpacity.value = 1
    timer = setInterval(() => {
      pulseOpacity.value = pulseOpacityAt(Date.now() - started)
    }, PULSE_STEP_MS)
  }
}

export function leavePulse() {
  if (--users === 0) {
    clearInterval(timer)
    timer = null
  }
}
