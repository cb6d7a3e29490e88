// Closing the window: the title bar's button and the host's close request (the window manager,
// a SIGTERM) both save every modified tab first and ask when a save fails. Input the page has
// received but not yet handled (keys typed just before) goes first, so the save holds it.
import { getCurrentWindow } from '../../shell'
import { useEditorStore } from '../../stores/editor'

let closing: Promise<void> | null = null

export function closeWindowSafely(): Promise<void> {
  closing ??= (async () => {
    try {
      await new Promise((resolve) => setTimeout(resolve, 0))
      if (await useEditorStore().settleAllTabs('quit')) await getCurrentWindow().close()
    } catch {
      // A window operation that fails leaves the window as it was; there is nothing to show.
    } finally {
      closing = null
    }
  })()
  return closing
}
