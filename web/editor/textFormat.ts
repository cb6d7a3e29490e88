import type { Text } from '@codemirror/state'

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
