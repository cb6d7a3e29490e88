// The page side of the shell: the only code that talks to a host.
import { convertFileSrc, invoke, listen, transportKind } from './core'
import { confirm, installDialogOverrides, message, open } from './dialog'
import { installDragRegionHandler } from './dragRegion'
import { installFrameKeys } from './frameKeys'
import { installExternalLinkHandler, openUrl } from './opener'
import { getCurrentWindow } from './window'

export { invoke, listen, convertFileSrc, transportKind, useTransport } from './core'
export type { ShellEvent, EventHandler, UnlistenFn } from './core'
export type { Transport, EventCallback } from './transport'
export { getCurrentWindow, RESIZED_EVENT, FOCUS_CHANGED_EVENT } from './window'
export type { CurrentWindow, PhysicalSize } from './window'
export { open, message, confirm, installDialogOverrides, setDialogTexts } from './dialog'
export type {
  OpenDialogOptions,
  OpenDialogResult,
  DialogFilter,
  MessageOptions,
  MessageKind,
  DialogTexts,
} from './dialog'
export { openUrl, installExternalLinkHandler } from './opener'
export { FRAME_KEY_EVENT, pressFromFrame } from './frameKeys'
export { installDragRegionHandler, pressStartsDrag, DRAG_REGION_ATTRIBUTE } from './dragRegion'

let installed = false

// What the shell puts into every page: the drag regions, external links, alert and confirm, and
// the shortcuts pressed in frames.
export function installPageScripts(): void {
  if (installed) return
  installed = true
  installDragRegionHandler()
  installExternalLinkHandler()
  installDialogOverrides()
  installFrameKeys()
  exposeForTests()
}

// Under the test host the browser tests drive the page through the same functions.
function exposeForTests(): void {
  if (transportKind() !== 'http') return
  const shell = { invoke, listen, convertFileSrc, getCurrentWindow, open, message, confirm, openUrl }
  ;(window as unknown as { __VELTO_SHELL__: typeof shell }).__VELTO_SHELL__ = shell
}
