// Shortcuts pressed inside a frame the page cannot look into (the engine's PDF viewer, the HTML
// preview): the host hears them and sends them here, where they are pressed again on the frame's
// element, so the window's handlers take them as they take a press in the page.
import { listen } from './core'

export const FRAME_KEY_EVENT = 'window:frame-key'

// The press in a known shape, or null; the host checks it, the page does not trust it blindly.
export function frameKeyInit(payload: unknown): KeyboardEventInit | null {
  if (!payload || typeof payload !== 'object') return null
  const p = payload as Record<string, unknown>
  if (typeof p.key !== 'string' || p.key === '' || typeof p.code !== 'string') return null
  const flag = (name: string) => p[name] === true
  return {
    key: p.key,
    code: p.code,
    ctrlKey: flag('ctrlKey'),
    shiftKey: flag('shiftKey'),
    altKey: flag('altKey'),
    metaKey: flag('metaKey'),
    bubbles: true,
    cancelable: true,
  }
}

// The frame that has the focus is the page's active element; without one the body takes it.
export function pressFromFrame(payload: unknown, doc: Document = document): void {
  const init = frameKeyInit(payload)
  if (!init) return
  const target = doc.activeElement instanceof HTMLIFrameElement ? doc.activeElement : (doc.body ?? doc.documentElement)
  target.dispatchEvent(new KeyboardEvent('keydown', init))
}

export function installFrameKeys(): void {
  listen(FRAME_KEY_EVENT, ({ payload }) => pressFromFrame(payload)).catch((error) =>
    console.warn('[Shell] frame keys unavailable:', error),
  )
}
