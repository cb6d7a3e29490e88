import { describe, expect, it } from 'vitest'
import { relativeTo, RESULT_LIMIT, shownEntries, type FileListEntry } from './gotoMatch'

const names = ['a.ts', 'b.tsx', 'c.ts.orig', 'README.md', 'src', 'ab.md', 'notes.txt', '(x).ts']
const entries: FileListEntry[] = names.map((name) => ({ name, path: `/w/dir.ts/${name}`, is_dir: name === 'src' }))

describe('go to file matching', () => {
  it.each([
    { query: '*.ts', regex: false, expected: ['a.ts', 'b.tsx', 'c.ts.orig', '(x).ts'] },
    { query: '*.TS', regex: false, expected: ['a.ts', 'b.tsx', 'c.ts.orig', '(x).ts'] },
    { query: 'a?.md', regex: false, expected: ['ab.md'] },
    { query: '?.md', regex: false, expected: ['README.md', 'ab.md'] },
    { query: 'readme', regex: false, expected: ['README.md'] },
    { query: '(x)', regex: false, expected: ['(x).ts'] },
    { query: 'src', regex: false, expected: ['src'] },
    { query: 'dir', regex: false, expected: [] },
    { query: '^[ab]\\.', regex: true, expected: ['a.ts', 'b.tsx'] },
    { query: '(', regex: true, expected: [] },
    { query: '   ', regex: false, expected: names },
  ])('$query (regex $regex)', ({ query, regex, expected }) => {
    expect(shownEntries(entries, query, regex).map((e) => e.name)).toEqual(expected)
  })

  it('keeps the listing order and stops at the limit', () => {
    const many = Array.from({ length: 120 }, (_, i) => ({ name: `f${i}.ts`, path: `/w/f${i}.ts`, is_dir: false }))
    const shown = shownEntries(many, '*.ts', false)
    expect(shown).toHaveLength(RESULT_LIMIT)
    expect(shown[0].name).toBe('f0.ts')
    expect(shownEntries(many, '', false)[49].name).toBe('f49.ts')
  })

  it('shows paths relative to the workspace', () => {
    expect(relativeTo('/w', '/w/src/a.ts')).toBe('src/a.ts')
    expect(relativeTo('C:\\w', 'C:\\w\\a.ts')).toBe('a.ts')
  })
})
