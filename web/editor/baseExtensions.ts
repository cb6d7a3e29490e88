// What every code editor is built with, apart from its own listeners and its language; and one
// editor built off the page ahead of the first file.
import { EditorState, type Extension } from '@codemirror/state'
import {
  EditorView, keymap, lineNumbers, highlightActiveLineGutter, highlightActiveLine, drawSelection,
  type KeyBinding, type ViewUpdate,
} from '@codemirror/view'
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands'
import { searchKeymap, highlightSelectionMatches } from '@codemirror/search'
import { foldGutter, indentOnInput, bracketMatching, foldKeymap } from '@codemirror/language'
import { autocompletion, completionKeymap } from '@codemirror/autocomplete'
import { editorTheme } from './theme'
import { editorHighlighting } from './highlight'
import { liveEditorSettings, type EditorPreferences } from './preferences'
import { leaveFileDropsToLayout } from './fileDrop'

export interface EditorLook {
  lineNumbers: boolean
  dark: boolean
  preferences: EditorPreferences
  // The library's texts in the interface language.
  phrases: Record<string, string>
}

export interface EditorHooks {
  keys: readonly KeyBinding[]
  onUpdate: (update: ViewUpdate) => void
  onBlur: () => void
}

export function baseExtensions(look: EditorLook, hooks: EditorHooks): Extension[] {
  const ext: Extension[] = []
  if (look.lineNumbers) ext.push(lineNumbers(), highlightActiveLineGutter())
  ext.push(
    highlightActiveLine(),
    drawSelection(),
    history(),
    foldGutter(),
    indentOnInput(),
    bracketMatching(),
    editorHighlighting(),
    highlightSelectionMatches(),
    autocompletion({ activateOnTyping: false, maxRenderedOptions: 30 }),
    keymap.of([...hooks.keys, ...defaultKeymap, ...historyKeymap, ...searchKeymap, ...foldKeymap, ...completionKeymap, indentWithTab]),
    EditorView.updateListener.of(hooks.onUpdate),
    editorTheme(look.dark),
    liveEditorSettings(look.preferences, look.phrases),
    EditorView.lineWrapping,
    EditorView.domEventHandlers({ blur: () => hooks.onBlur() }),
    leaveFileDropsToLayout,
  )
  return ext
}

let prepared = false

// The first editor of a run paid for the library's first use, for adding the editor's styles to
// the page (which restyles all of it) and for finding and loading its fonts: one editor built,
// laid out out of sight and dropped while the window is idle pays instead, so the first file
// opens as fast as the next. Every file's opening asks, so the look is worked out only for the one
// editor prepared.
export function prepareFirstEditor(look: () => EditorLook): void {
  if (prepared || document.querySelector('.cm-editor')) return
  prepared = true
  const place = document.createElement('div')
  place.setAttribute('aria-hidden', 'true')
  place.style.cssText = 'position:fixed;left:-10000px;top:0;width:400px;height:100px;visibility:hidden;contain:strict'
  document.body.appendChild(place)
  try {
    const extensions = baseExtensions(look(), { keys: [], onUpdate: () => undefined, onBlur: () => undefined })
    const view = new EditorView({ state: EditorState.create({ doc: 'x\n// y', extensions }), parent: place })
    void view.contentDOM.offsetHeight
    view.destroy()
  } catch (error) {
    console.warn('[CodeEditor] preparing the editor failed:', error)
  } finally {
    place.remove()
  }
}
