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

// The text handed back for saving, in the file's own format.
export function fromEditorLines(lines: readonly string[], format: TextFormat): string {
  return (format.bom ? BOM : '') + lines.join(format.eol)
}
