import { describe, expect, it } from 'vitest'
import { deflateSync } from 'node:zlib'
import { dataUrlBytes, fontFamilyName } from './fontName'

interface Name {
  platform: number
  encoding: number
  language: number
  id: number
  text: string
}

const utf16 = (text: string) => Buffer.from(text, 'utf16le').swap16()

// A name table holding the given records.
function nameTable(names: Name[]): Buffer {
  const strings = names.map((n) => (n.platform === 1 ? Buffer.from(n.text, 'latin1') : utf16(n.text)))
  const head = Buffer.alloc(6 + names.length * 12)
  head.writeUInt16BE(0, 0)
  head.writeUInt16BE(names.length, 2)
  head.writeUInt16BE(head.length, 4)
  let offset = 0
  names.forEach((n, i) => {
    const at = 6 + i * 12
    head.writeUInt16BE(n.platform, at)
    head.writeUInt16BE(n.encoding, at + 2)
    head.writeUInt16BE(n.language, at + 4)
    head.writeUInt16BE(n.id, at + 6)
    head.writeUInt16BE(strings[i].length, at + 8)
    head.writeUInt16BE(offset, at + 10)
    offset += strings[i].length
  })
  return Buffer.concat([head, ...strings])
}

// A font file whose only tables are a dummy one and the name table.
function sfnt(table: Buffer, tag = 0x00010000): Buffer {
  const dummy = Buffer.from('head-table-stand-in')
  const head = Buffer.alloc(12 + 2 * 16)
  head.writeUInt32BE(tag, 0)
  head.writeUInt16BE(2, 4)
  const entries: Array<[string, Buffer]> = [
    ['head', dummy],
    ['name', table],
  ]
  let offset = head.length
  entries.forEach(([name, body], i) => {
    const at = 12 + i * 16
    head.write(name, at, 'latin1')
    head.writeUInt32BE(offset, at + 8)
    head.writeUInt32BE(body.length, at + 12)
    offset += body.length
  })
  return Buffer.concat([head, dummy, table])
}

function woff(table: Buffer): Buffer {
  const compressed = deflateSync(table)
  const head = Buffer.alloc(44 + 20)
  head.writeUInt32BE(0x774f4646, 0)
  head.writeUInt32BE(0x00010000, 4)
  head.writeUInt16BE(1, 12)
  head.write('name', 44, 'latin1')
  head.writeUInt32BE(head.length, 48)
  head.writeUInt32BE(compressed.length, 52)
  head.writeUInt32BE(table.length, 56)
  return Buffer.concat([head, compressed])
}

function collection(font: Buffer): Buffer {
  const head = Buffer.alloc(16)
  head.write('ttcf', 0, 'latin1')
  head.writeUInt32BE(0x00010000, 4)
  head.writeUInt32BE(1, 8)
  head.writeUInt32BE(16, 12)
  // The font's own offsets count from the start of the collection.
  const shifted = Buffer.from(font)
  for (let i = 0; i < shifted.readUInt16BE(4); i++) {
    const at = 12 + i * 16 + 8
    shifted.writeUInt32BE(shifted.readUInt32BE(at) + 16, at)
  }
  return Buffer.concat([head, shifted])
}

const win = (id: number, text: string, language = 0x0409): Name => ({ platform: 3, encoding: 1, language, id, text })
const dejaVu = nameTable([win(1, 'DejaVu Sans'), win(2, 'Book')])

describe('the family a font file names itself', () => {
  it.each([
    { what: 'TrueType', file: sfnt(dejaVu), name: 'DejaVu Sans' },
    { what: 'OpenType with outlines', file: sfnt(dejaVu, 0x4f54544f), name: 'DejaVu Sans' },
    { what: 'a collection, its first font', file: collection(sfnt(dejaVu)), name: 'DejaVu Sans' },
    { what: 'WOFF, its name table compressed', file: woff(dejaVu), name: 'DejaVu Sans' },
    {
      what: 'the typographic family before the family',
      file: sfnt(nameTable([win(1, 'Noto Sans Light'), win(16, 'Noto Sans')])),
      name: 'Noto Sans',
    },
    {
      what: 'the English name before another language',
      file: sfnt(nameTable([win(1, '文泉驿微米黑', 0x0804), win(1, 'WenQuanYi Micro Hei')])),
      name: 'WenQuanYi Micro Hei',
    },
    {
      what: 'a Macintosh name',
      file: sfnt(nameTable([{ platform: 1, encoding: 0, language: 0, id: 1, text: 'Old Face' }])),
      name: 'Old Face',
    },
    { what: 'no family among the names', file: sfnt(nameTable([win(2, 'Bold')])), name: null },
    { what: 'not a font', file: Buffer.from('%PDF-1.4 not a font at all'), name: null },
    { what: 'a file cut short', file: sfnt(dejaVu).subarray(0, 40), name: null },
  ])('$what', async ({ file, name }) => {
    expect(await fontFamilyName(new Uint8Array(file))).toBe(name)
  })

  it('reads the bytes of a data URL', () => {
    const file = sfnt(dejaVu)
    const url = `data:font/ttf;base64,${file.toString('base64')}`
    expect(Buffer.from(dataUrlBytes(url)!)).toEqual(file)
    expect(dataUrlBytes('data:text/plain,abc')).toBeNull()
  })
})
