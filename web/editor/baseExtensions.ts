// What every code editor is built with, apart from its own listeners and its language; and one
// editor built off the page ahead of the first file, or of the first file of a language.
import { EditorState, type Extension } from '@codemirror/state'
import {
  EditorView,
  keymap,
  lineNumbers,
  highlightActiveLineGutter,
  highlightActiveLine,
  drawSelection,
  type KeyBinding,
  type ViewUpdate,
} from '@codemirror/view'
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands'
import { searchKeymap, highlightSelectionMatches } from '@codemirror/search'
import { foldGutter, indentOnInput, bracketMatching, foldKeymap, ensureSyntaxTree } from '@codemirror/language'
import { autocompletion, completionKeymap } from '@codemirror/autocomplete'
import { editorTheme } from './theme'
import { editorHighlighting } from './highlight'
import { liveEditorSettings, type EditorPreferences } from './preferences'
import { leaveFileDropsToLayout } from './fileDrop'
import { languageEntry } from './languages'
import { nextTask } from '../utils/tasks'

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
    keymap.of([
      ...hooks.keys,
      ...defaultKeymap,
      ...historyKeymap,
      ...searchKeymap,
      ...foldKeymap,
      ...completionKeymap,
      indentWithTab,
    ]),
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

// Builds an editor out of sight, lays it out and drops it.
function buildOutOfSight(doc: string, extensions: Extension[]) {
  const place = document.createElement('div')
  place.setAttribute('aria-hidden', 'true')
  place.style.cssText = 'position:fixed;left:-10000px;top:0;width:400px;height:100px;visibility:hidden;contain:strict'
  document.body.appendChild(place)
  try {
    const view = new EditorView({ state: EditorState.create({ doc, extensions }), parent: place })
    ensureSyntaxTree(view.state, doc.length, 100)
    void view.contentDOM.offsetHeight
    view.destroy()
  } finally {
    place.remove()
  }
}

const noHooks: EditorHooks = { keys: [], onUpdate: () => undefined, onBlur: () => undefined }

// The first editor of a run paid for the library's first use, for adding the editor's styles to
// the page (which restyles all of it) and for finding and loading its fonts: one editor built,
// laid out out of sight and dropped while the window is idle pays instead, so the first file
// opens as fast as the next. Every file's opening asks, so the look is worked out only for the one
// editor prepared.
export function prepareFirstEditor(look: () => EditorLook): void {
  if (prepared || document.querySelector('.cm-editor')) return
  prepared = true
  try {
    buildOutOfSight('x\n// y', baseExtensions(look(), noHooks))
  } catch (error) {
    console.warn('[CodeEditor] preparing the editor failed:', error)
  }
}

// A language's first coloured view costs its package's start, its grammar's first parse and its
// first coloured paint as much again as the rest of the view. An editor of a little of its text
// built out of sight pays them while the window is idle; the language then counts as used, and
// its first real view is coloured in its first paint.
export async function prepareLanguage(key: string, sample: string, look: () => EditorLook): Promise<void> {
  const found = languageEntry(key)
  if (!found || found.used) return
  const support = await found.support()
  if (!support || found.used) return
  await nextTask()
  try {
    buildOutOfSight(sample, [...baseExtensions(look(), noHooks), support])
    found.used = true
  } catch (error) {
    console.warn('[CodeEditor] preparing the language failed:', key, error)
  }
}
