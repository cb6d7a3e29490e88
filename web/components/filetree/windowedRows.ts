// Folders of more entries than a screen shows many times over render only the rows near the
// viewport; the rest are spacers of the height their rows would take (every row is ROW_HEIGHT tall).
// Rendering each row of a folder of a thousand entries is what made expanding it slow.
import { computed, inject, provide, reactive, watch, type ComputedRef, type InjectionKey, type Ref } from 'vue'
import type { FileNode } from '../../ipc/types'
import { rowCount } from './treePaths'

export const ROW_HEIGHT = 22
export const WINDOW_THRESHOLD = 150
// Rows rendered beyond each edge of the viewport: enough for a frame of fast scrolling, few
// enough that expanding a large folder builds little more than the rows it shows.
export const OVERSCAN_ROWS = 8
const OVERSCAN_PX = ROW_HEIGHT * OVERSCAN_ROWS

export interface TreeScroll {
  top: number
  height: number
  el: HTMLElement | null
  tick: number
}

export const TREE_SCROLL: InjectionKey<TreeScroll> = Symbol('tree-scroll')

// The scroll state the tree hands its rows: read once a frame on scrolling and on resizing.
export function provideTreeScroll(container: Ref<HTMLElement | null>) {
  const scroll = reactive<TreeScroll>({ top: 0, height: 0, el: null, tick: 0 })
  provide(TREE_SCROLL, scroll)
  let scrollFrame = 0
  function onScroll() {
    if (scrollFrame) return
    scrollFrame = requestAnimationFrame(() => {
      scrollFrame = 0
      const el = container.value
      if (!el) return
      scroll.top = el.scrollTop
      scroll.height = el.clientHeight
      scroll.tick++
    })
  }
  let resizeObserver: ResizeObserver | null = null
  watch(container, (el) => {
    scroll.el = el
    resizeObserver?.disconnect()
    if (el && typeof ResizeObserver !== 'undefined') {
      resizeObserver = new ResizeObserver(onScroll)
      resizeObserver.observe(el)
    }
    onScroll()
  })
  function stopScroll() {
    if (scrollFrame) cancelAnimationFrame(scrollFrame)
    resizeObserver?.disconnect()
  }
  return { scroll, onScroll, stopScroll }
}

// Rows of folders below the top level take the scroll state their tree provides; the tree's own
// top level passes it in, since a component does not see what it provides itself. The rows start
// at the top of `start`, or with `below` at its bottom: a folder's rows hang under its own row,
// which is there before the rows' area is, so a folder is windowed right when it expands instead
// of rendering from an unknown place and measuring the page again once its area exists.
export function useWindowedRows(
  nodes: ComputedRef<FileNode[]>,
  start: Ref<HTMLElement | null>,
  isExpanded: (path: string) => boolean,
  scroll: TreeScroll | null = inject(TREE_SCROLL, null),
  below = false,
) {
  const offsets = computed(() => {
    const list = nodes.value
    if (list.length <= WINDOW_THRESHOLD) return null
    const sums = new Float64Array(list.length + 1)
    for (let i = 0; i < list.length; i++) sums[i + 1] = sums[i] + rowCount(list[i], isExpanded) * ROW_HEIGHT
    return sums
  })

  return computed(() => {
    const list = nodes.value
    const sums = offsets.value
    if (!sums || !scroll) return { items: list, before: 0, after: 0 }
    void scroll.tick
    const container = scroll.el
    const el = start.value
    let areaTop = 0
    if (container && el) {
      const rect = el.getBoundingClientRect()
      areaTop = (below ? rect.bottom : rect.top) - container.getBoundingClientRect().top + container.scrollTop
    }
    const from = scroll.top - areaTop - OVERSCAN_PX
    const to = scroll.top - areaTop + scroll.height + OVERSCAN_PX
    const first = Math.max(0, upperBound(sums, from) - 1)
    const last = Math.min(list.length, upperBound(sums, to))
    return { items: list.slice(first, last), before: sums[first], after: sums[list.length] - sums[last] }
  })
}

// The first index whose offset is greater than `value`.
function upperBound(sums: Float64Array, value: number): number {
  let lo = 0
  let hi = sums.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (sums[mid] <= value) lo = mid + 1
    else hi = mid
  }
  return lo
}
