// Dialogs, menus and lists that close on Escape, the one opened last on top. An Escape closes the
// topmost of them and nothing else: it is taken at the window before the focused field, a terminal
// program or the shortcut table (whose Escape closes the settings tab) sees it.
import { getCurrentInstance, onBeforeUnmount, watch, type WatchSource } from 'vue'

interface Layer {
  close: () => void
}

const open: Layer[] = []

function onKeyDown(event: KeyboardEvent) {
  if (event.key !== 'Escape' || event.isComposing || open.length === 0) return
  event.preventDefault()
  event.stopImmediatePropagation()
  open[open.length - 1].close()
}

function remove(layer: Layer) {
  const at = open.indexOf(layer)
  if (at >= 0) open.splice(at, 1)
  if (open.length === 0) window.removeEventListener('keydown', onKeyDown, true)
}

function add(layer: Layer) {
  remove(layer)
  open.push(layer)
  if (open.length === 1) window.addEventListener('keydown', onKeyDown, true)
}

// While `shown` holds, an Escape runs `close` unless something opened after this is still open.
export function useEscapeLayer(shown: WatchSource<boolean>, close: () => void) {
  const layer: Layer = { close }
  // Synchronous: a layer closed by a click is gone before the next key arrives.
  watch(shown, (now) => (now ? add(layer) : remove(layer)), { immediate: true, flush: 'sync' })
  if (getCurrentInstance()) onBeforeUnmount(() => remove(layer))
}
