// The family name a font file gives itself, from its name table: TrueType and OpenType files,
// collections (their first font) and WOFF files. WOFF2 compresses its tables as one block the page
// cannot open, so it has no name here.

const NAME_TABLE = 0x6e616d65 // 'name'
const TYPOGRAPHIC_FAMILY = 16
const FAMILY = 1
const MAX_TABLE_BYTES = 4 << 20

interface TableEntry {
  offset: number
  length: number
  // WOFF: the stored (compressed) length; equal to `length` when stored as is.
  stored: number
}

function findTable(view: DataView, directory: number, count: number, woff: boolean): TableEntry | null {
  const size = woff ? 20 : 16
  for (let i = 0; i < count; i++) {
    const at = directory + i * size
    if (at + size > view.byteLength) return null
    if (view.getUint32(at) !== NAME_TABLE) continue
    return woff
      ? { offset: view.getUint32(at + 4), stored: view.getUint32(at + 8), length: view.getUint32(at + 12) }
      : { offset: view.getUint32(at + 8), length: view.getUint32(at + 12), stored: view.getUint32(at + 12) }
  }
  return null
}

async function inflate(bytes: Uint8Array): Promise<Uint8Array | null> {
  if (typeof DecompressionStream === 'undefined') return null
  const stream = new Blob([new Uint8Array(bytes)]).stream().pipeThrough(new DecompressionStream('deflate'))
  return new Uint8Array(await new Response(stream).arrayBuffer())
}

// The name table's bytes, or null when the file has none this reader can reach.
async function nameTable(bytes: Uint8Array): Promise<DataView | null> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  if (view.byteLength < 12) return null
  let tag = view.getUint32(0)
  let start = 0
  if (tag === 0x74746366) {
    // 'ttcf': a collection; its first font.
    if (view.byteLength < 16) return null
    start = view.getUint32(12)
    if (start + 12 > view.byteLength) return null
    tag = view.getUint32(start)
  }
  const woff = tag === 0x774f4646 // 'wOFF'
  const sfnt = tag === 0x00010000 || tag === 0x4f54544f || tag === 0x74727565 // 1.0, 'OTTO', 'true'
  if (!woff && !sfnt) return null
  const entry = woff
    ? findTable(view, 44, view.getUint16(12), true)
    : findTable(view, start + 12, view.getUint16(start + 4), false)
  if (!entry || entry.length > MAX_TABLE_BYTES || entry.offset + entry.stored > view.byteLength) return null
  const stored = bytes.subarray(entry.offset, entry.offset + entry.stored)
  const table = entry.stored < entry.length ? await inflate(stored) : stored
  return table ? new DataView(table.buffer, table.byteOffset, table.byteLength) : null
}

function utf16be(view: DataView, at: number, length: number): string {
  let text = ''
  for (let i = 0; i + 1 < length; i += 2) text += String.fromCharCode(view.getUint16(at + i))
  return text
}

function latin1(view: DataView, at: number, length: number): string {
  let text = ''
  for (let i = 0; i < length; i++) text += String.fromCharCode(view.getUint8(at + i))
  return text
}

interface NameRecord {
  platform: number
  language: number
  nameId: number
  text: string
}

function records(table: DataView): NameRecord[] {
  if (table.byteLength < 6) return []
  const count = table.getUint16(2)
  const strings = table.getUint16(4)
  const found: NameRecord[] = []
  for (let i = 0; i < count; i++) {
    const at = 6 + i * 12
    if (at + 12 > table.byteLength) break
    const platform = table.getUint16(at)
    const encoding = table.getUint16(at + 2)
    const language = table.getUint16(at + 4)
    const nameId = table.getUint16(at + 6)
    const length = table.getUint16(at + 8)
    const offset = strings + table.getUint16(at + 10)
    if (offset + length > table.byteLength) continue
    // Unicode and Windows names are UTF-16; the old Macintosh Roman ones are read as Latin-1.
    if (platform === 0 || (platform === 3 && (encoding === 1 || encoding === 10))) {
      found.push({ platform, language, nameId, text: utf16be(table, offset, length) })
    } else if (platform === 1 && encoding === 0) {
      found.push({ platform, language, nameId, text: latin1(table, offset, length) })
    }
  }
  return found
}

// The typographic family when the font has one, else its family; in English when it is given in
// English, else the first one given.
export async function fontFamilyName(bytes: Uint8Array): Promise<string | null> {
  let table: DataView | null
  try {
    table = await nameTable(bytes)
  } catch {
    return null
  }
  if (!table) return null
  const names = records(table).filter((r) => r.text.trim() !== '')
  for (const id of [TYPOGRAPHIC_FAMILY, FAMILY]) {
    const ofId = names.filter((r) => r.nameId === id)
    const english = ofId.find(
      (r) => (r.platform === 3 && r.language === 0x0409) || (r.platform === 1 && r.language === 0),
    )
    const chosen = english ?? ofId[0]
    if (chosen) return chosen.text.trim()
  }
  return null
}

// The bytes of a base64 data URL.
export function dataUrlBytes(url: string): Uint8Array | null {
  const comma = url.indexOf(',')
  if (!url.startsWith('data:') || comma < 0 || !url.slice(0, comma).endsWith(';base64')) return null
  try {
    const text = atob(url.slice(comma + 1))
    const bytes = new Uint8Array(text.length)
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i)
    return bytes
  } catch {
    return null
  }
}
