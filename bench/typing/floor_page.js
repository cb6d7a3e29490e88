// The floor of the typing benchmark: CodeMirror 6 on a bare page in the same engine, bundled by
// prepare.mjs with BENCH (the texts, the key count, whether to add the TypeScript language).
import { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { javascript } from '@codemirror/lang-javascript'

const post = (message) => window.webkit.messageHandlers.floor.postMessage(message)

async function run() {
  for (const { label, text, keys } of BENCH.files) {
    document.body.replaceChildren()
    const extensions = BENCH.language ? [javascript({ typescript: true })] : []
    const view = new EditorView({ state: EditorState.create({ doc: text, extensions }), parent: document.body })
    view.focus()
    await benchTyping(view.contentDOM, label, post, keys)
    view.destroy()
  }
  post('bench:result done')
}

run().catch((error) => post(`bench:failed ${error}`))
