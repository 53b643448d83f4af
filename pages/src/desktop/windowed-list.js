// A long list whose rows are drawn only where its scroll box shows them: each drawn row costs the web
// view memory and work, and a day of photos from a few phones lists thousands. The rows are all of one
// height; spacers above and below keep the box's scroll height that of the whole list.
import { ref, computed, onMounted, onUpdated } from 'vue'

// The rows [start, end) that a box of viewHeight scrolled to scrollTop shows, with overscan rows
// more on either side.
export function visibleRange({ count, scrollTop, viewHeight, rowPitch, overscan }) {
  const first = Math.max(0, Math.floor(scrollTop / rowPitch))
  const shown = Math.ceil(viewHeight / rowPitch) + 1
  return { start: Math.min(count, Math.max(0, first - overscan)), end: Math.min(count, first + shown + overscan) }
}

// items: a ref of the whole list. rowSelector names a drawn row, whose height is measured once drawn;
// gap is the space between rows and maxHeight the box's own limit, used until the box has a size.
export function useWindowedList(items, { rowSelector, gap, maxHeight, rowGuess = 96, overscan = 4 }) {
  const box = ref(null)
  const scrollTop = ref(0)
  const viewHeight = ref(maxHeight)
  const rowHeight = ref(rowGuess)
  const pitch = computed(() => rowHeight.value + gap)
  const range = computed(() => visibleRange({
    count: items.value.length, scrollTop: scrollTop.value, viewHeight: viewHeight.value, rowPitch: pitch.value,
    overscan,
  }))
  const rows = computed(() => items.value.slice(range.value.start, range.value.end))
  const spacer = computed(() => ({
    paddingTop: `${range.value.start * pitch.value}px`,
    paddingBottom: `${(items.value.length - range.value.end) * pitch.value}px`,
  }))

  function measure() {
    if (!box.value) return
    scrollTop.value = box.value.scrollTop
    viewHeight.value = box.value.clientHeight || maxHeight
    const height = box.value.querySelector(rowSelector)?.getBoundingClientRect().height
    if (height && height !== rowHeight.value) rowHeight.value = height
  }
  onMounted(measure)
  onUpdated(measure)

  return { box, rows, spacer, onScroll: measure }
}
