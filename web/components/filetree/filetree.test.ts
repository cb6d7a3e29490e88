import { describe, expect, it } from 'vitest'
import type { FileNode } from '../../ipc/types'
import { freeCopyName } from '../../utils/pasteName'
import { isAppClipboardCurrent, resolvePasteSource, type ClipboardSnapshot } from './fileClipboard'
import { clickSelection, parentOf, rowCount, visiblePaths } from './treePaths'

const file = (path: string): FileNode => ({ name: path.split('/').pop() as string, path, is_dir: false })
const dir = (path: string, children: FileNode[] | null = null): FileNode => ({
  name: path.split('/').pop() as string,
  path,
  is_dir: true,
  children,
})

// /w: src (expanded: a.ts, lib (collapsed but loaded: x.ts)), docs (not loaded), README.md
const tree = [
  dir('/w/src', [file('/w/src/a.ts'), dir('/w/src/lib', [file('/w/src/lib/x.ts')])]),
  dir('/w/docs'),
  file('/w/README.md'),
]
const expanded = new Set(['/w/src', '/w/docs'])
const isExpanded = (p: string) => expanded.has(p)

describe('tree order and selection', () => {
  it('lists rows in display order, entering only expanded and loaded folders', () => {
    expect(visiblePaths(tree, isExpanded)).toEqual(['/w/src', '/w/src/a.ts', '/w/src/lib', '/w/docs', '/w/README.md'])
    expect(rowCount(tree[0], isExpanded)).toBe(3)
    expect(rowCount(tree[0], () => true)).toBe(4)
  })

  const visible = visiblePaths(tree, isExpanded)
  it.each([
    {
      name: 'plain click selects one and asks to open it',
      state: { selection: ['/w/src'], anchor: '/w/src' },
      path: '/w/README.md',
      mods: { ctrl: false, shift: false },
      selection: ['/w/README.md'],
      anchor: '/w/README.md',
      plain: true,
    },
    {
      name: 'ctrl adds and moves the anchor',
      state: { selection: ['/w/src'], anchor: '/w/src' },
      path: '/w/README.md',
      mods: { ctrl: true, shift: false },
      selection: ['/w/src', '/w/README.md'],
      anchor: '/w/README.md',
      plain: false,
    },
    {
      name: 'ctrl on a selected row removes it',
      state: { selection: ['/w/src', '/w/README.md'], anchor: '/w/src' },
      path: '/w/README.md',
      mods: { ctrl: true, shift: false },
      selection: ['/w/src'],
      anchor: '/w/README.md',
      plain: false,
    },
    {
      name: 'ctrl on a row whose name differs only in case adds it: on Linux it is another file',
      state: { selection: ['/w/src', '/w/README.md'], anchor: '/w/src' },
      path: '/w/readme.md',
      mods: { ctrl: true, shift: false },
      selection: ['/w/src', '/w/README.md', '/w/readme.md'],
      anchor: '/w/readme.md',
      plain: false,
    },
    {
      name: 'shift from a nested file up to the root file spans folder rows',
      state: { selection: ['/w/src/a.ts'], anchor: '/w/src/a.ts' },
      path: '/w/README.md',
      mods: { ctrl: false, shift: true },
      selection: ['/w/src/a.ts', '/w/src/lib', '/w/docs', '/w/README.md'],
      anchor: '/w/src/a.ts',
      plain: false,
    },
    {
      name: 'shift upwards gives the same range in display order',
      state: { selection: ['/w/README.md'], anchor: '/w/README.md' },
      path: '/w/src',
      mods: { ctrl: false, shift: true },
      selection: visible,
      anchor: '/w/README.md',
      plain: false,
    },
    {
      name: 'shift with an anchor that is no longer visible selects just the row',
      state: { selection: ['/w/src/lib/x.ts'], anchor: '/w/src/lib/x.ts' },
      path: '/w/docs',
      mods: { ctrl: false, shift: true },
      selection: ['/w/docs'],
      anchor: '/w/docs',
      plain: false,
    },
    {
      name: 'shift without an anchor is a plain click',
      state: { selection: [], anchor: '' },
      path: '/w/docs',
      mods: { ctrl: false, shift: true },
      selection: ['/w/docs'],
      anchor: '/w/docs',
      plain: true,
    },
  ])('$name', ({ state, path, mods, selection, anchor, plain }) => {
    expect(clickSelection(state, path, mods, visible)).toEqual({ selection, anchor, plain })
  })

  it('forms parents at "/" only', () => {
    expect(parentOf('/w/back\\slash/a.ts')).toBe('/w/back\\slash')
    expect(parentOf('/w/back\\slash.txt')).toBe('/w')
    expect(parentOf('/w/a')).toBe('/w')
  })
})

describe('paste names', () => {
  it.each([
    { name: 'a.txt', taken: [], expected: 'a.txt' },
    { name: 'a.txt', taken: ['a.txt'], expected: 'a - 副本.txt' },
    { name: 'a.txt', taken: ['a.txt', 'a - 副本.txt'], expected: 'a - 副本 (2).txt' },
    { name: 'a.txt', taken: ['a.txt', 'a - 副本.txt', 'a - 副本 (2).txt'], expected: 'a - 副本 (3).txt' },
    { name: '.config', taken: ['.config'], expected: '.config - 副本' },
    { name: 'a.b.c', taken: ['a.b.c'], expected: 'a.b - 副本.c' },
    { name: 'Makefile', taken: ['Makefile', 'Makefile - 副本'], expected: 'Makefile - 副本 (2)' },
  ])('$name with $taken taken → $expected', ({ name, taken, expected }) => {
    expect(freeCopyName(name, (n) => taken.includes(n))).toBe(expected)
  })

  // A copy of a name of 247 to 255 bytes got " - 副本" in full and could not be made; the stem is
  // cut on a character boundary to the 255 bytes of UTF-8 a name may have, as the native paste does.
  it.each([
    {
      what: '247 bytes',
      name: 'a'.repeat(243) + '.txt',
      first: 'a'.repeat(242) + ' - 副本.txt',
      second: 'a'.repeat(238) + ' - 副本 (2).txt',
    },
    {
      what: 'a cut inside a character',
      name: '文'.repeat(83) + '.txt',
      first: '文'.repeat(80) + ' - 副本.txt',
      second: '文'.repeat(79) + ' - 副本 (2).txt',
    },
    {
      what: '255 bytes, no extension',
      name: 'n'.repeat(255),
      first: 'n'.repeat(246) + ' - 副本',
      second: 'n'.repeat(242) + ' - 副本 (2)',
    },
    {
      what: 'no room beside the extension',
      name: 'a.' + 'e'.repeat(253),
      first: 'a.' + 'e'.repeat(244) + ' - 副本',
      second: 'a.' + 'e'.repeat(240) + ' - 副本 (2)',
    },
    {
      what: 'characters of two code units',
      name: '😀'.repeat(62) + '.md',
      first: '😀'.repeat(60) + ' - 副本.md',
      second: '😀'.repeat(59) + ' - 副本 (2).md',
    },
  ])('a copy of a long name fits in 255 bytes: $what', ({ name, first, second }) => {
    expect(freeCopyName(name, (n) => n === name)).toBe(first)
    expect(freeCopyName(name, (n) => n === name || n === first)).toBe(second)
  })
})

describe('paste source', () => {
  const record = { path: '/w/a.txt', mode: 'copy' as const, seq: 7 }
  const snap = (s: Partial<ClipboardSnapshot>): ClipboardSnapshot => ({ kind: 'file', files: [], ...s })

  it.each([
    { name: 'empty record', record: { ...record, path: '' }, snapshot: snap({ seq: 7 }), current: false },
    { name: 'no snapshot', record, snapshot: null, current: true },
    {
      name: 'unknown sequence',
      record: { ...record, seq: -1 },
      snapshot: snap({ kind: 'text', text: 'x', seq: 9 }),
      current: true,
    },
    { name: 'same sequence', record, snapshot: snap({ kind: 'text', text: 'x', seq: 7 }), current: true },
    {
      name: 'same single file copied elsewhere',
      record,
      snapshot: snap({ files: ['/w/a.txt'], seq: 9 }),
      current: true,
    },
    {
      name: 'same single file named with a trailing "/"',
      record,
      snapshot: snap({ files: ['/w/a.txt/'], seq: 9 }),
      current: true,
    },
    {
      name: 'a file whose name differs only in case',
      record,
      snapshot: snap({ files: ['/w/A.txt'], seq: 9 }),
      current: false,
    },
    { name: 'other text since', record, snapshot: snap({ kind: 'text', text: 'x', seq: 9 }), current: false },
    { name: 'two files since', record, snapshot: snap({ files: ['/w/a.txt', '/w/b'], seq: 9 }), current: false },
  ])('$name → current $current', ({ record, snapshot, current }) => {
    expect(isAppClipboardCurrent(record, snapshot)).toBe(current)
  })

  it('falls back to what the system clipboard holds and clears a stale record', () => {
    expect(resolvePasteSource({ ...record, mode: null }, null)).toEqual({
      source: { kind: 'app', path: '/w/a.txt', mode: 'copy' },
      clear: false,
    })
    expect(resolvePasteSource(record, snap({ kind: 'text', text: 'hi', seq: 9 }))).toEqual({
      source: { kind: 'text', text: 'hi' },
      clear: true,
    })
    expect(resolvePasteSource(record, snap({ files: ['/x', '/y'], seq: 9 }))).toEqual({
      source: { kind: 'system', files: ['/x', '/y'] },
      clear: true,
    })
    expect(resolvePasteSource({ path: '', mode: null, seq: -1 }, snap({ kind: 'empty', seq: 1 }))).toEqual({
      source: { kind: 'none' },
      clear: false,
    })
  })
})
