// Keeps the syntax parser going until it reaches the end of the document. The library's own
// background parsing waits for idle callbacks; where the engine has none it parses one slice every
// half second, and until the parse has passed the viewport every keystroke spends a fixed slice of
// its own on catching up. In a file of some megabytes that is seconds of typing at a crawl near
// its end. Here the parse runs in short slices back to back, with the input handled between them.
// After a scroll the next slice waits for the frame that shows it; after an edit also for a pause
// in the typing, so that a keystroke's text reaches the screen first and the next key does not wait
// behind a slice. (While a large file is still being parsed, each edit's own parse runs out its
// budget anyway.)
import { ViewPlugin, type EditorView, type ViewUpdate } from '@codemirror/view'
import { forceParsing, language, syntaxTreeAvailable } from '@codemirror/language'

export const PARSE_SLICE_MS = 8
export const TYPING_PAUSE_MS = 200

export const parseAhead = ViewPlugin.fromClass(
  class {
    private timer: ReturnType<typeof setTimeout> | null = null
    private frame: number | null = null
    private gone = false

    constructor(private readonly view: EditorView) {
      this.schedule()
    }

    update(update: ViewUpdate) {
      if (update.docChanged) this.afterFrame(TYPING_PAUSE_MS)
      else if (update.viewportChanged) this.afterFrame(0)
    }

    destroy() {
      this.gone = true
      if (this.timer !== null) clearTimeout(this.timer)
      if (this.frame !== null) cancelAnimationFrame(this.frame)
    }

    // A frame's callbacks run before it is drawn, so a slice timed from there comes after it. A
    // later edit starts the wait again.
    private afterFrame(pause: number) {
      if (this.timer !== null) clearTimeout(this.timer)
      this.timer = null
      if (this.frame !== null) cancelAnimationFrame(this.frame)
      this.frame = null
      if (this.finished()) return
      this.frame = requestAnimationFrame(() => {
        this.frame = null
        if (!this.gone) this.schedule(pause)
      })
    }

    private schedule(delay = 0) {
      if (this.timer !== null || this.finished()) return
      this.timer = setTimeout(() => {
        this.timer = null
        if (this.gone) return
        forceParsing(this.view, this.view.state.doc.length, PARSE_SLICE_MS)
        this.schedule()
      }, delay)
    }

    private finished(): boolean {
      const { state } = this.view
      return !state.facet(language) || syntaxTreeAvailable(state, state.doc.length)
    }
  },
)
