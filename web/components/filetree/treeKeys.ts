// Keys of the focused tree, and Ctrl+V anywhere in the window outside text fields.
import type { Ref } from 'vue'
import type { FileNode } from '../../ipc/types'

export interface TreeKeyActions {
  // Creating, renaming or confirming: the tree's keys are silent.
  busy: () => boolean
  hasWorkspace: () => boolean
  selectionSize: () => number
  target: () => FileNode | null
  paste: () => unknown
  bulkDelete: () => void
  delete: (node: FileNode) => void
  copy: (node: FileNode) => unknown
}

// Editable elements are told by isContentEditable, which knows contenteditable="false".
const TEXT_PLACES = 'input, textarea, .cm-editor, .xterm, .terminal'

// Whether a window-level Ctrl+V belongs to the tree: not when something else took it or typing
// goes on in a field, the code editor or a terminal.
export function isTreePaste(event: KeyboardEvent, busy: boolean, hasWorkspace: boolean): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'v') return false
  if (event.defaultPrevented || busy || !hasWorkspace) return false
  const target = event.target as HTMLElement | null
  if (target && target instanceof HTMLElement) {
    if (target.closest(TEXT_PLACES)) return false
    if (target.isContentEditable) return false
  }
  return true
}

// Keys that move within the focused tree (the browser scrolls it); pressed there they must not
// also switch the editor's tab, whose strip listens on the document.
const MOVING_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown'])

export function useTreeKeys(container: Ref<HTMLElement | null>, actions: TreeKeyActions) {
  function onTreeKey(event: KeyboardEvent) {
    if (MOVING_KEYS.has(event.key)) {
      event.stopPropagation()
      return
    }
    if (actions.busy()) return
    const mod = event.ctrlKey || event.metaKey
    const key = event.key.toLowerCase()
    if (mod && key === 'v') {
      event.preventDefault()
      void actions.paste()
      return
    }
    const target = actions.target()
    if (event.key === 'Delete') {
      if (actions.selectionSize() > 1) {
        event.preventDefault()
        actions.bulkDelete()
      } else if (target) {
        event.preventDefault()
        actions.delete(target)
      }
      return
    }
    if (!target) return
    if (mod && key === 'c') {
      event.preventDefault()
      void actions.copy(target)
    }
  }

  // A press outside a text field gives the tree the focus, so its keys work.
  function onTreeMouseDown(event: MouseEvent) {
    const target = event.target as HTMLElement
    if (target.closest('input, textarea') || target.isContentEditable) return
    container.value?.focus({ preventScroll: true })
  }

  function onWindowKey(event: KeyboardEvent) {
    if (!isTreePaste(event, actions.busy(), actions.hasWorkspace())) return
    event.preventDefault()
    void actions.paste()
  }

  return { onTreeKey, onTreeMouseDown, onWindowKey }
}
