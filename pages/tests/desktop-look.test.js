// The status dots' stepped pulse and the received list that draws only the rows in view.
import { describe, it, expect, afterEach, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import { pulseOpacityAt, PULSE_STEP_MS } from '../src/desktop/pulse.js'
import StatusDot from '../src/desktop/StatusDot.vue'
import { useWindowedList, visibleRange } from '../src/desktop/windowed-list.js'

afterEach(() => vi.useRealTimers())

describe('status dot pulse', () => {
  it.each([
    [0, 1], [249, 1], [250, 0.875], [500, 0.75], [750, 0.625], [1000, 0.5], [1250, 0.625], [1750, 0.875],
    [2000, 1], [3000, 0.5],
  ])('at %i ms the opacity is %f', (ms, opacity) => {
    expect(pulseOpacityAt(ms)).toBe(opacity)
  })

  it('steps every shown dot while one is mounted, and stops its timer when the last goes', async () => {
    vi.useFakeTimers()
    const dots = [mount(StatusDot), mount(StatusDot)]
    const seen = new Set()
    for (let t = 0; t < 2000; t += PULSE_STEP_MS) {
      await vi.advanceTimersByTimeAsync(PULSE_STEP_MS)
      const [a, b] = dots.map((d) => d.element.style.opacity)
      expect(a).toBe(b)
      seen.add(Number(a))
    }
    expect([...seen].sort()).toEqual([0.5, 0.625, 0.75, 0.875, 1])
    expect(dots[0].classes()).toContain('status-dot')
    dots[0].unmount()
    expect(vi.getTimerCount()).toBe(1)
    dots[1].unmount()
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('rows drawn in view', () => {
  it.each([
    ['the top', { count: 1000, scrollTop: 0, viewHeight: 400, rowPitch: 100, overscan: 4 }, [0, 9]],
    ['the middle', { count: 1000, scrollTop: 50000, viewHeight: 400, rowPitch: 100, overscan: 4 }, [496, 509]],
    ['the end', { count: 1000, scrollTop: 99600, viewHeight: 400, rowPitch: 100, overscan: 4 }, [992, 1000]],
    ['a short list', { count: 3, scrollTop: 0, viewHeight: 400, rowPitch: 100, overscan: 4 }, [0, 3]],
    ['an empty list', { count: 0, scrollTop: 0, viewHeight: 400, rowPitch: 100, overscan: 4 }, [0, 0]],
    ['a scroll position past a list that shrank', { count: 5, scrollTop: 99600, viewHeight: 400, rowPitch: 100, overscan: 4 }, [5, 5]],
  ])('%s', (_, input, [start, end]) => {
    expect(visibleRange(input)).toEqual({ start, end })
  })

  // A list box as the receive view draws it; jsdom lays nothing out, so the measured sizes are the
  // guesses and the box's own limit.
  const ListBox = defineComponent({
    props: { items: Object },
    setup(props) {
      const list = useWindowedList(props.items, { rowSelector: '.file-item', gap: 8, maxHeight: 400, rowGuess: 92 })
      return () => h('div', { ref: list.box, class: 'file-list-box', onScroll: list.onScroll },
        [h('div', { class: 'file-list', style: list.spacer.value },
          list.rows.value.map((f) => h('div', { key: f.name, class: 'file-item' }, f.name)))])
    },
  })

  it('draws a few of 1,000 entries, keeps the height of all of them, and draws those scrolled to', async () => {
    const items = ref(Array.from({ length: 1000 }, (_, i) => ({ name: `photo_${i}.jpg` })))
    const w = mount(ListBox, { props: { items } })
    const names = () => w.findAll('.file-item').map((r) => r.text())
    const list = w.get('.file-list').element
    expect(names()).toEqual(Array.from({ length: 9 }, (_, i) => `photo_${i}.jpg`))
    const padding = () => parseFloat(list.style.paddingTop) + parseFloat(list.style.paddingBottom)
    expect(padding() + names().length * 100).toBe(1000 * 100)

    const box = w.get('.file-list-box').element
    box.scrollTop = 500 * 100
    await w.get('.file-list-box').trigger('scroll')
    expect(names()).toContain('photo_500.jpg')
    expect(parseFloat(list.style.paddingTop)).toBe(496 * 100)
    box.scrollTop = 1000 * 100 - 400
    await w.get('.file-list-box').trigger('scroll')
    expect(names().at(-1)).toBe('photo_999.jpg')
    expect(parseFloat(list.style.paddingBottom)).toBe(0)

    items.value = items.value.slice(0, 2)
    await nextTick()
    box.scrollTop = 0
    await w.get('.file-list-box').trigger('scroll')
    expect(names()).toEqual(['photo_0.jpg', 'photo_1.jpg'])
  })
})
