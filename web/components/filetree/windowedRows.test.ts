import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { computed, defineComponent, h, nextTick, ref } from 'vue'
import type { FileNode } from '../../ipc/types'
import { OVERSCAN_ROWS, provideTreeScroll, ROW_HEIGHT, useWindowedRows, WINDOW_THRESHOLD } from './windowedRows'

const files = (count: number): FileNode[] =>
  Array.from({ length: count }, (_, i) => ({ name: `f${i}`, path: `/w/big/f${i}`, is_dir: false }))

// A folder's rows, windowed against the scroll state that the tree around them provides.
const Rows = defineComponent({
  props: { count: { type: Number, required: true }, below: { type: Boolean, default: false } },
  setup(props) {
    const area = ref<HTMLElement | null>(null)
    const row = ref<HTMLElement | null>(null)
    const nodes = computed(() => files(props.count))
    const win = useWindowedRows(nodes, props.below ? row : area, () => false, undefined, props.below)
    return () =>
      h('div', { ref: area }, [
        h('div', { ref: row, class: 'folder-row' }),
        h('div', { class: 'before', style: { height: `${win.value.before}px` } }),
        ...win.value.items.map((n) => h('div', { class: 'row', key: n.path }, n.name)),
        h('div', { class: 'after', style: { height: `${win.value.after}px` } }),
      ])
  },
})

const Tree = defineComponent({
  props: { count: { type: Number, required: true }, below: { type: Boolean, default: false } },
  setup(props, { expose }) {
    const container = ref<HTMLElement | null>(null)
    const { onScroll } = provideTreeScroll(container)
    expose({ container, onScroll })
    return () => h('div', { ref: container, class: 'container' }, [h(Rows, { count: props.count, below: props.below })])
  },
})

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(null)))

async function scrolledTo(count: number, top: number, below = false) {
  wrapper = mount(Tree, { props: { count, below }, attachTo: document.body })
  const el = wrapper.find('.container').element as HTMLElement
  // No layout here: the viewport is 20 rows tall and the rows' area moves up as it scrolls.
  Object.defineProperty(el, 'clientHeight', { value: 20 * ROW_HEIGHT })
  Object.defineProperty(el, 'scrollTop', { value: top })
  const area = el.firstElementChild as HTMLElement
  area.getBoundingClientRect = () => ({ top: -top }) as DOMRect
  // A folder's own row, at the top of the area: its rows begin where it ends.
  const row = area.firstElementChild as HTMLElement
  row.getBoundingClientRect = () => ({ top: -top, bottom: -top + ROW_HEIGHT }) as DOMRect
  ;(wrapper.vm as unknown as { onScroll: () => void }).onScroll()
  await frame()
  await nextTick()
  const rows = wrapper.findAll('.row').map((r) => r.text())
  // The spacers keep the folder as tall as all its rows.
  const spacers = ['.before', '.after'].map((s) => parseFloat((wrapper!.find(s).element as HTMLElement).style.height))
  expect(spacers[0] + rows.length * ROW_HEIGHT + spacers[1]).toBe(count * ROW_HEIGHT)
  return { first: rows[0], count: rows.length }
}

describe('windowed rows', () => {
  it('a folder at the threshold renders every row', async () => {
    expect(await scrolledTo(WINDOW_THRESHOLD, 0)).toEqual({ first: 'f0', count: WINDOW_THRESHOLD })
  })

  it('a larger folder renders the rows near the viewport, following the scroll', async () => {
    const atTop = await scrolledTo(5000, 0)
    expect(atTop.first).toBe('f0')
    expect(atTop.count).toBeLessThan(100)
    wrapper?.unmount()
    const further = await scrolledTo(5000, 1000 * ROW_HEIGHT)
    expect(further.first).toBe(`f${1000 - OVERSCAN_ROWS}`)
    expect(further.count).toBeLessThan(100)
  })

  it('rows hung below a folder row are placed from where that row ends', async () => {
    const further = await scrolledTo(5000, 1000 * ROW_HEIGHT, true)
    expect(further.first).toBe(`f${999 - OVERSCAN_ROWS}`)
  })
})
