// Line and block comment toggling with the markers of the tab's language.
import type { EditorState, TransactionSpec } from '@codemirror/state'

export interface CommentMarkers {
  start: string
  end?: string
}

const LINE_SLASH: CommentMarkers = { start: '// ' }
const HASH: CommentMarkers = { start: '# ' }
const ANGLE: CommentMarkers = { start: '<!-- ', end: ' -->' }
const BLOCK: CommentMarkers = { start: '/* ', end: ' */' }
const DASH: CommentMarkers = { start: '-- ' }

const table: Record<string, CommentMarkers> = {}
for (const k of [
  'py',
  'python',
  'sh',
  'bash',
  'yaml',
  'yml',
  'toml',
  'dockerfile',
  'makefile',
  'r',
  'ruby',
  'rb',
  'perl',
  'pl',
  'php',
])
  table[k] = HASH
for (const k of ['html', 'htm', 'xml']) table[k] = ANGLE
for (const k of ['css', 'scss', 'sass', 'less', 'stylus']) table[k] = BLOCK
table.sql = DASH

// In single-file components the block holding the line decides.
function blockMarkers(lines: (n: number) => string, fromLine: number): CommentMarkers {
  for (let n = fromLine; n >= 1; n--) {
    const t = lines(n).trim()
    if (t.startsWith('<template')) return ANGLE
    if (t.startsWith('<script')) return LINE_SLASH
    if (t.startsWith('<style')) return BLOCK
  }
  return ANGLE
}

export function commentMarkers(language: string, lines: (n: number) => string, fromLine: number): CommentMarkers {
  const key = language.toLowerCase()
  if (key === 'vue' || key === 'svelte') return blockMarkers(lines, fromLine)
  return table[key] ?? LINE_SLASH
}

export function toggleCommentSpec(state: EditorState, language: string): TransactionSpec {
  const range = state.selection.main
  const first = state.doc.lineAt(range.from).number
  const last = state.doc.lineAt(range.to).number
  const { start, end } = commentMarkers(language, (n) => state.doc.line(n).text, first)
  const lines = []
  for (let n = first; n <= last; n++) lines.push(state.doc.line(n))
  const indentOf = (text: string) => text.length - text.trimStart().length
  const commented = lines.every((l) => l.text.trimStart().startsWith(start))
  const changes: { from: number; to?: number; insert?: string }[] = []
  if (commented) {
    for (const l of lines) {
      const at = l.from + indentOf(l.text)
      changes.push({ from: at, to: at + start.length })
      if (end && l.text.trimStart().endsWith(end)) changes.push({ from: l.to - end.length, to: l.to })
    }
  } else if (end) {
    changes.push({ from: lines[0].from, insert: start })
    changes.push({ from: lines[lines.length - 1].to, insert: end })
  } else {
    for (const l of lines) changes.push({ from: l.from + indentOf(l.text), insert: start })
  }
  return { changes }
}
