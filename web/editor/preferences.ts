// The editor settings every code editor follows while it lives (font size and family, tab size,
// tabs or spaces) and the library's own texts in the interface language. Both sit in compartments
// that every editor state holds, so a change reaches the editors that are open at once.
import { Compartment, EditorState, type Extension } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { indentUnit } from '@codemirror/language'
import type { EditorSettings } from '../ipc/types'

import { DEFAULT_FONT_FAMILY, EDITOR_FONT_SIZE } from './fontDefaults'

export { DEFAULT_FONT_FAMILY, EDITOR_FONT_SIZE }
export const TAB_SIZES = [2, 4, 8] as const

export interface EditorPreferences {
  fontSize: number
  fontFamily: string
  tabSize: number
  insertSpaces: boolean
}

// The settings store the size as typed; the editor keeps to what the settings page offers.
export function editorFontSize(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return EDITOR_FONT_SIZE.fallback
  return Math.min(EDITOR_FONT_SIZE.max, Math.max(EDITOR_FONT_SIZE.min, value))
}

const GENERIC_FAMILIES = /(^|,)\s*(monospace|serif|sans-serif|cursive|fantasy|system-ui|ui-monospace)\s*$/i

// A family list the page's style sheet can take as it is: the typed text goes into the editors'
// style rules, so anything that could end the declaration is refused, and a list without a generic
// family falls back to monospace. Empty or refused text gives the built-in list.
export function editorFontFamily(value: unknown): string {
  const text = typeof value === 'string' ? value.trim() : ''
  if (text === '' || /[;{}<>\\\n\r]/.test(text) || text.length > 200) return DEFAULT_FONT_FAMILY
  if (typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && !CSS.supports('font-family', text)) {
    return DEFAULT_FONT_FAMILY
  }
  return GENERIC_FAMILIES.test(text) ? text : `${text}, monospace`
}

export function editorPreferences(section: Partial<EditorSettings> | null | undefined): EditorPreferences {
  const tabSize = Number(section?.tabSize)
  return {
    fontSize: editorFontSize(section?.fontSize),
    fontFamily: editorFontFamily(section?.fontFamily),
    tabSize: Number.isInteger(tabSize) && tabSize >= 1 && tabSize <= 16 ? tabSize : 4,
    insertSpaces: section?.insertSpaces !== false,
  }
}

export const samePreferences = (a: EditorPreferences, b: EditorPreferences) =>
  a.fontSize === b.fontSize &&
  a.fontFamily === b.fontFamily &&
  a.tabSize === b.tabSize &&
  a.insertSpaces === b.insertSpaces

// One typography theme per size and family: each theme built anew adds its rules to the page's
// style sheet, and every editor opened made the engine restyle the whole page for them.
const typography = new Map<string, Extension>()

function typographyTheme(fontSize: number, fontFamily: string): Extension {
  const key = `${fontSize}:${fontFamily}`
  let theme = typography.get(key)
  if (!theme) {
    theme = EditorView.theme({ '&': { fontSize: `${fontSize}px` }, '.cm-scroller': { fontFamily } })
    typography.set(key, theme)
  }
  return theme
}

export function preferencesExtension(p: EditorPreferences): Extension {
  return [
    typographyTheme(p.fontSize, p.fontFamily),
    EditorState.tabSize.of(p.tabSize),
    // Tab, a new line inside a block and the language's indentation all indent by one unit.
    indentUnit.of(p.insertSpaces ? ' '.repeat(p.tabSize) : '\t'),
  ]
}

// The library's texts (its search panel, go-to-line prompt, fold markers, …) by message key.
const PHRASE_KEYS: Record<string, string> = {
  Find: 'find',
  Replace: 'replace',
  next: 'next',
  previous: 'previous',
  all: 'all',
  'match case': 'matchCase',
  regexp: 'regexp',
  'by word': 'byWord',
  replace: 'replaceOne',
  'replace all': 'replaceAll',
  close: 'close',
  'current match': 'currentMatch',
  'on line': 'onLine',
  'Go to line': 'gotoLine',
  go: 'go',
  'folded code': 'foldedCode',
  unfold: 'unfold',
  'Fold line': 'foldLine',
  'Unfold line': 'unfoldLine',
  'Folded lines': 'foldedLines',
  'Unfolded lines': 'unfoldedLines',
  to: 'to',
  Completions: 'completions',
  'Selection deleted': 'selectionDeleted',
  'Control character': 'controlCharacter',
}

export type Translate = (key: string, values?: Record<string, string>) => string

// The library puts its counts where a phrase has "$".
export function editorPhrases(t: Translate): Record<string, string> {
  const phrases: Record<string, string> = {}
  for (const [phrase, key] of Object.entries(PHRASE_KEYS)) phrases[phrase] = t(`editorPhrases.${key}`)
  phrases['replaced $ matches'] = t('editorPhrases.replacedMatches', { count: '$' })
  phrases['replaced match on line $'] = t('editorPhrases.replacedMatchOnLine', { line: '$' })
  return phrases
}

const livePreferences = new Compartment()
const livePhrases = new Compartment()

// What an editor is built with; `follow` keeps it up to date.
export function liveEditorSettings(p: EditorPreferences, phrases: Record<string, string>): Extension {
  return [livePreferences.of(preferencesExtension(p)), livePhrases.of(EditorState.phrases.of(phrases))]
}

export function applyPreferences(view: EditorView, p: EditorPreferences): void {
  view.dispatch({ effects: livePreferences.reconfigure(preferencesExtension(p)) })
}

export function applyPhrases(view: EditorView, phrases: Record<string, string>): void {
  view.dispatch({ effects: livePhrases.reconfigure(EditorState.phrases.of(phrases)) })
}
