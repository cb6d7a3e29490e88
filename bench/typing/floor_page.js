// The floor of the typing benchmark: CodeMirror 6 on a bare page in the same engine with what the
// editor has for a TypeScript file's look (its language, highlighting, font and colours), bundled
// by prepare.mjs with BENCH (the texts, the key counts). The library parses ahead of the screen
// only when idle; the editor parses the whole file, so the floor's whole file is parsed before
// typing too, in the editor's own slices (a parse's slices shape the tree that each key's parse
// then reuses).
import { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { javascript } from '@codemirror/lang-javascript'
import { defaultHighlightStyle, forceParsing, syntaxHighlighting } from '@codemirror/language'
import { PARSE_SLICE_MS } from '../../web/editor/parseAhead'
import { editorTheme } from '../../web/editor/theme'
import { editorPreferences, preferencesExtension } from '../../web/editor/preferences'

const post = (message) => window.webkit.messageHandlers.floor.postMessage(message)

async function run() {
  for (const { label, text, keys, mark, watchTyped } of BENCH.files) {
    document.body.replaceChildren()
    // The editor's font, line height and colours: as many lines on the screen as in the editor.
    const extensions = [javascript({ typescript: true }), syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
      editorTheme(false), preferencesExtension(editorPreferences(null))]
    const view = new EditorView({ state: EditorState.create({ doc: text, extensions }), parent: document.body })
    view.focus()
    const place = mark ? (v) => v.dispatch({ selection: { anchor: text.indexOf(mark) + mark.length }, scrollIntoView: true }) : null
    await benchTyping(view.contentDOM, label, post, keys, {
      view, place, watchTyped: !!watchTyped, parse: (v) => forceParsing(v, v.state.doc.length, PARSE_SLICE_MS),
    })
    view.destroy()
  }
  post('bench:result done')
}

run().catch((error) => post(`bench:failed ${error}`))
