// Keeps the syntax parser going until it reaches the end of the document. The library's own
// background parsing waits for idle callbacks; where the engine has none it parses one slice every
// half second, and until the parse has passed the viewport every keystroke spends a fixed slice of
// its own on catching up. In a file of some megabytes that is seconds of typing at a crawl near
// its end. Here the parse runs in short slices back to back, with the input handled between them.
// After an edit or a scroll the next slice waits for the frame that shows it: a keystroke's text
// reaches the screen before the parse goes on.
import { ViewPlugin, type EditorView, type ViewUpdate } from '@codemirror/view'
import { forceParsing, language, syntaxTreeAvailable } from '@codemirror/language'

export const PARSE_SLICE_MS = 8

export const parseAhead = ViewPlugin.fromClass(
  class {
    private timer: ReturnType<typeof setTimeout> | null = null
    private frame: number | null = null
    private gone = false

    constructor(private readonly view: EditorView) {
      this.schedule()
    }

    update(update: ViewUpdate) {
      if (update.docChanged || update.viewportChanged) this.afterFrame()
    }

    destroy() {
      this.gone = true
      if (this.timer !== null) clearTimeout(this.timer)
      if (this.frame !== null) cancelAnimationFrame(this.frame)
    }

    // A frame's callbacks run before it is drawn, so the slice timed from there comes after it.
    private afterFrame() {
      if (this.timer !== null) clearTimeout(this.timer)
      this.timer = null
      if (this.frame !== null || this.finished()) return
      this.frame = requestAnimationFrame(() => {
        this.frame = null
        if (!this.gone) this.schedule()
      })
    }

    private schedule() {
      if (this.timer !== null || this.finished()) return
      this.timer = setTimeout(() => {
        this.timer = null
        if (this.gone) return
        forceParsing(this.view, this.view.state.doc.length, PARSE_SLICE_MS)
        this.schedule()
      }, 0)
    }

    private finished(): boolean {
      const { state } = this.view
      return !state.facet(language) || syntaxTreeAvailable(state, state.doc.length)
    }
  },
)
