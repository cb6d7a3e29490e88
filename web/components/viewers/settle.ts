// When a preview catches up with the text: once the text has been still for `quietMs`, or
// `mostMs` after the first change not yet shown, whichever comes first. A preview's work on the
// page's one thread (a render, a frame's reload, the paint after either) delays any key that
// arrives meanwhile; so keys typed in a run are shown by the editor at once and by the preview
// when the run pauses, and a long run (a held key) still sees the preview follow.
// Keys typed in a run come tens of milliseconds apart; a pause to read is longer.
export const PREVIEW_QUIET_MS = 50
// A Markdown render patches the blocks that changed; an HTML preview loads its page anew, which
// holds up the keys of several frames, so a held key reloads it less often.
export const MARKDOWN_MOST_MS = 250
export const HTML_MOST_MS = 1000

export interface Settler {
  // The text changed.
  changed(): void
  // Stops any pending catch-up, for good.
  cancel(): void
}

export function settler(catchUp: () => void, quietMs: number, mostMs: number): Settler {
  let quiet: ReturnType<typeof setTimeout> | null = null
  let most: ReturnType<typeof setTimeout> | null = null
  const clear = () => {
    if (quiet !== null) clearTimeout(quiet)
    if (most !== null) clearTimeout(most)
    quiet = most = null
  }
  const run = () => {
    clear()
    catchUp()
  }
  return {
    changed() {
      if (quiet !== null) clearTimeout(quiet)
      quiet = setTimeout(run, quietMs)
      if (most === null) most = setTimeout(run, mostMs)
    },
    cancel: clear,
  }
}
