import type { ChangeSet, Text } from '@codemirror/state'

// The editor works on LF text without a byte-order mark; the file keeps what it had on disk.
export interface TextFormat {
  bom: boolean
  eol: '\n' | '\r\n' | '\r'
}

const BOM = '\uFEFF'

// The first line break decides; a file without one is written with LF.
export function detectFormat(text: string): TextFormat {
  const bom = text.startsWith(BOM)
  const m = /\r\n|\r|\n/.exec(text)
  const eol = (m ? m[0] : '\n') as TextFormat['eol']
  return { bom, eol }
}

// The text the editor shows: no mark, every break an LF.
export function toEditorText(text: string): string {
  const body = text.startsWith(BOM) ? text.slice(1) : text
  return body.includes('\r') ? body.replace(/\r\n?/g, '\n') : body
}

// The text of each piece of a document, per line break. A document is a tree of pieces that an
// edit replaces only along the path to the change, so on a keystroke nearly the whole text comes
// from here and a few joins make the rest.
const pieces: Record<TextFormat['eol'], WeakMap<Text, string>> = {
  '\n': new WeakMap(),
  '\r\n': new WeakMap(),
  '\r': new WeakMap(),
}

function joined(doc: Text, eol: TextFormat['eol']): string {
  const cache = pieces[eol]
  const known = cache.get(doc)
  if (known !== undefined) return known
  let text = ''
  if (doc.children) {
    doc.children.forEach((child, i) => {
      text += (i ? eol : '') + joined(child, eol)
    })
  } else {
    text = doc.sliceString(0, doc.length, eol)
  }
  cache.set(doc, text)
  return text
}

// The text handed back for saving, in the file's own format; this runs on every keystroke.
export function fromEditorDoc(doc: Text, format: TextFormat): string {
  return (format.bom ? BOM : '') + joined(doc, format.eol)
}

// Where a position of the document falls in the text fromEditorDoc gives (its line breaks may be
// two units long, and a mark comes first).
export function textOffset(doc: Text, pos: number, format: TextFormat): number {
  const extra = format.eol.length - 1
  return (format.bom ? 1 : 0) + pos + (extra ? extra * (doc.lineAt(pos).number - 1) : 0)
}

// The length of fromEditorDoc(doc, format), without building it.
export function textLength(doc: Text, format: TextFormat): number {
  return (format.bom ? 1 : 0) + doc.length + (format.eol.length - 1) * (doc.lines - 1)
}

// An edit of the document as replacements of the text fromEditorDoc gives, [from, removed,
// insert], each to apply to the text the ones before it left: what the host's copy of an unsaved
// text takes instead of the whole text again.
export function textChanges(
  changes: ChangeSet,
  before: Text,
  after: Text,
  format: TextFormat,
): [number, number, string][] {
  const out: [number, number, string][] = []
  changes.iterChanges((fromA, toA, fromB, _toB, inserted) => {
    const removed = textOffset(before, toA, format) - textOffset(before, fromA, format)
    out.push([textOffset(after, fromB, format), removed, inserted.sliceString(0, inserted.length, format.eol)])
  })
  return out
}
