// Moves the frameless window from the drawn title bar: a press on a drag region starts a move,
// a double press toggles maximised. Regions are marked with data-velto-drag-region.
import { invoke } from './core'

export const DRAG_REGION_ATTRIBUTE = 'data-velto-drag-region'

const interactiveTags = new Set(['BUTTON', 'A', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'])
const interactiveRoles = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'])

function isInteractive(el: Element): boolean {
  if (interactiveTags.has(el.tagName.toUpperCase())) return true
  if (el instanceof HTMLElement && el.isContentEditable) return true
  const tabIndex = el.getAttribute('tabindex')
  if (tabIndex !== null && Number.parseInt(tabIndex, 10) !== -1) return true
  const role = el.getAttribute('role')
  return role !== null && interactiveRoles.has(role.trim().toLowerCase())
}

// Whether a press on `target` starts a window drag.
export function pressStartsDrag(target: Element | null): boolean {
  for (let el = target; el; el = el.parentElement) {
    const value = el.getAttribute(DRAG_REGION_ATTRIBUTE)
    if (value !== null) {
      if (value === 'false') return false
      if (value === 'deep') return true
      if (value === '' || value === 'true') {
        if (el === target) return true
        continue
      }
    }
    if (isInteractive(el)) return false
  }
  return false
}

export function installDragRegionHandler(doc: Document = document): () => void {
  const onPress = (event: MouseEvent) => {
    if (event.button !== 0) return
    const target = event.target instanceof Element ? event.target : null
    if (!pressStartsDrag(target)) return
    event.preventDefault()
    const command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging'
    invoke(command, { label: 'main' }).catch((error) => console.warn(`[Shell] ${command} failed:`, error))
  }
  doc.addEventListener('mousedown', onPress, true)
  return () => doc.removeEventListener('mousedown', onPress, true)
}
