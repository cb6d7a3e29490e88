// When work that follows a text catches up with it (a preview, the host's copy of unsaved text):
// once the text has been still for `quietMs`, or `mostMs` after the first change not yet caught
// up with, whichever comes first. A preview's work on the page's one thread (a render, a frame's
// reload, the paint after either) delays any key that arrives meanwhile; so keys typed in a run
// are shown by the editor at once and by the preview when the run pauses, and a long run (a held
// key) still sees the preview follow.
// A fast typist's keys come 50-100 ms apart: a shorter wait would render between them and hold
// back the next key; a pause to read is longer.
export const PREVIEW_QUIET_MS = 100
// A Markdown render patches the blocks that changed; an HTML preview loads its page anew, which
// holds the page's thread for some 40 ms, so a held key reloads it less often.
export const MARKDOWN_MOST_MS = 250
export const HTML_QUIET_MS = 100
export const HTML_MOST_MS = 1000

export interface Settler {
  // The text changed.
  changed(): void
  // Drops any pending catch-up; the next change arms it again.
  cancel(): void
}

// A wait, or how to find it at each change (one that depends on the text's size).
type Wait = number | (() => number)
const ms = (wait: Wait) => (typeof wait === 'number' ? wait : wait())

export function settler(catchUp: () => void, quietMs: Wait, mostMs: Wait): Settler {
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
      quiet = setTimeout(run, ms(quietMs))
      if (most === null) most = setTimeout(run, ms(mostMs))
    },
    cancel: clear,
  }
}
