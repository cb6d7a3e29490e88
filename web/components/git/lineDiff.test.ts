import { describe, expect, it } from 'vitest'
import { Text } from '@codemirror/state'
import {
  alignRows, buildGaps, buildHunks, charRanges, diffLines, insertionPoint, lineDeletionRange,
  type DiffDocument, type DiffRow, type WhitespaceMode,
} from './lineDiff'

// Records written compactly: "=1,1" same, "-2" removed, "+3" added, "~" marks an ignored one.
function shape(original: string, modified: string, mode: WhitespaceMode = 'none'): string[] {
  return diffLines(original, modified, mode).map((r) =>
    r.type === 'same' ? `=${r.origLineNum},${r.modLineNum}` : `${r.type === 'removed' ? '-' : '+'}${r.origLineNum ?? r.modLineNum}${r.ignored ? '~' : ''}`,
  )
}

// A document whose lines end before "\n" or "\r\n", so both break widths occur.
function rawDoc(text: string): DiffDocument {
  const starts = [0]
  const ends: number[] = []
  for (let k = 0; k < text.length; k++) {
    if (text[k] !== '\n') continue
    ends.push(k > 0 && text[k - 1] === '\r' ? k - 1 : k)
    starts.push(k + 1)
  }
  ends.push(text.length)
  return {
    lines: starts.length,
    length: text.length,
    line: (n) => ({ from: starts[n - 1], to: ends[n - 1] }),
    sliceString: (from, to) => text.slice(from, to),
  }
}

describe('diffLines', () => {
  it.each([
    { name: 'equal texts', a: 'x\ny', b: 'x\ny', mode: 'none', want: ['=1,1', '=2,2'] },
    { name: 'insert in the middle', a: 'a\nc', b: 'a\nb\nc', mode: 'none', want: ['=1,1', '+2', '=2,3'] },
    { name: 'delete at the end', a: 'a\nb\nc', b: 'a\nb', mode: 'none', want: ['=1,1', '=2,2', '-3'] },
    { name: 'replace: removal before addition', a: 'a', b: 'b', mode: 'none', want: ['-1', '+1'] },
    { name: 'replaced block keeps old lines first', a: 'k\na1\na2\nk', b: 'k\nb1\nb2\nk', mode: 'none', want: ['=1,1', '-2', '-3', '+2', '+3', '=4,4'] },
    { name: 'CRLF against LF is the same', a: 'one\r\ntwo\r\n', b: 'one\ntwo\n', mode: 'none', want: ['=1,1', '=2,2', '=3,3'] },
    { name: 'two empty texts are one empty line each', a: '', b: '', mode: 'none', want: ['=1,1'] },
    { name: 'empty original against one line', a: '', b: 'x', mode: 'none', want: ['-1', '+1'] },
    { name: 'trailing line feed adds an empty last line', a: 'a', b: 'a\n', mode: 'none', want: ['=1,1', '+2'] },
    { name: 'trim ignores indentation', a: '  a\nb ', b: 'a\n\tb', mode: 'trim', want: ['=1,1', '=2,2'] },
    { name: 'none sees indentation', a: '  a', b: 'a', mode: 'none', want: ['-1', '+1'] },
    { name: 'ignore_all drops inner blanks', a: 'a b', b: 'ab', mode: 'ignore_all', want: ['=1,1'] },
    { name: 'ignore_all still counts blank lines', a: 'a\nb', b: 'a\n\nb', mode: 'ignore_all', want: ['=1,1', '+2', '=2,3'] },
    { name: 'ignore_blank marks an inserted blank line', a: 'a\nb', b: 'a\n  \nb', mode: 'ignore_blank', want: ['=1,1', '+2~', '=2,3'] },
  ] as const)('$name', ({ a, b, mode, want }) => {
    expect(shape(a, b, mode)).toEqual(want)
  })

  it('keeps the content without its carriage return, not the compare key', () => {
    const [first] = diffLines('  a\r\n', 'a\n', 'trim')
    expect(first).toMatchObject({ type: 'same', content: '  a' })
  })

  it('matching blank lines add nothing to the table in ignore_blank mode', () => {
    // Counted, the two blank lines would be worth keeping over the "x" pair; uncounted, "x" wins.
    expect(shape('\n\nx', 'x\n\n', 'ignore_blank')).toEqual(['-1~', '-2~', '=3,1', '+2~', '+3~'])
    expect(shape('\n\nx', 'x\n\n', 'none')).toEqual(['+1', '=1,2', '=2,3', '-3'])
  })

  it('compares large texts whole, with no shortcut for a common start or end', () => {
    const base = Array.from({ length: 2000 }, (_, k) => `line ${k}`)
    const changed = [...base]
    changed[1000] = 'changed'
    const records = diffLines(base.join('\n'), changed.join('\n'))
    expect(records).toHaveLength(2001)
    expect(records.filter((r) => r.type !== 'same')).toEqual([
      { origLineNum: 1001, modLineNum: null, type: 'removed', content: 'line 1000' },
      { origLineNum: null, modLineNum: 1001, type: 'added', content: 'changed' },
    ])
  })
})

describe('alignRows and buildGaps', () => {
  it('pairs a run by position and leaves the longer side unpaired', () => {
    const rows = alignRows(diffLines('k\na\nb\nk', 'k\nc\nk'))
    expect(rows).toEqual([
      { origLineNum: 1, modLineNum: 1, kind: 'same' },
      { origLineNum: 2, modLineNum: 2, kind: 'changed' },
      { origLineNum: 3, modLineNum: null, kind: 'changed' },
      { origLineNum: 4, modLineNum: 3, kind: 'same' },
    ])
  })

  it('rows of ignored records only are "ignored"', () => {
    expect(alignRows(diffLines('a\nb', 'a\n\nb', 'ignore_blank'))[1]).toEqual({ origLineNum: null, modLineNum: 2, kind: 'ignored' })
  })

  const rows: DiffRow[] = [
    { origLineNum: 1, modLineNum: 1, kind: 'same' },
    { origLineNum: null, modLineNum: 2, kind: 'changed' },
    { origLineNum: null, modLineNum: 3, kind: 'changed' },
    { origLineNum: 2, modLineNum: 4, kind: 'same' },
  ]
  it.each([
    { side: 'orig', rows, want: [{ afterLine: 1, count: 2, from: 2, to: 3 }] },
    { side: 'mod', rows, want: [] },
    {
      side: 'mod',
      rows: [
        { origLineNum: 1, modLineNum: null, kind: 'changed' },
        { origLineNum: 2, modLineNum: 1, kind: 'same' },
        { origLineNum: 3, modLineNum: null, kind: 'changed' },
      ],
      want: [{ afterLine: 0, count: 1, from: 1, to: 1 }, { afterLine: 1, count: 1, from: 3, to: 3 }],
    },
  ] as { side: 'orig' | 'mod'; rows: DiffRow[]; want: unknown }[])('$side gaps', ({ side, rows: input, want }) => {
    expect(buildGaps(input, side)).toEqual(want)
  })
})

describe('charRanges', () => {
  it.each([
    { name: 'identical', a: 'same', b: 'same', mode: 'none', removed: [], added: [] },
    { name: 'one letter', a: 'a', b: 'b', mode: 'none', removed: [[0, 1]], added: [[0, 1]] },
    { name: 'pure insertion', a: 'foo()', b: 'foo(x)', mode: 'none', removed: [], added: [[4, 5]] },
    { name: 'suffix never overlaps the prefix', a: 'aa', b: 'aaa', mode: 'none', removed: [], added: [[2, 3]] },
    { name: 'trim shifts by the leading blanks', a: '    foo(a)', b: '    foo(b)', mode: 'trim', removed: [[8, 9]], added: [[8, 9]] },
    { name: 'trim with different indentation', a: '  x = 1', b: '\tx = 2', mode: 'trim', removed: [[6, 7]], added: [[5, 6]] },
    { name: 'trim: only the ends differ', a: ' a ', b: 'a', mode: 'trim', removed: [], added: [] },
    { name: 'ignore_all equal without blanks', a: 'a b', b: 'ab', mode: 'ignore_all', removed: [], added: [] },
    { name: 'ignore_all marks whole lines', a: 'a b', b: 'ac', mode: 'ignore_all', removed: [[0, 3]], added: [[0, 2]] },
    { name: 'UTF-16 units', a: '😀a', b: '😀b', mode: 'none', removed: [[2, 3]], added: [[2, 3]] },
  ] as const)('$name', ({ a, b, mode, removed, added }) => {
    expect(charRanges(a, b, mode)).toEqual({ removedRanges: removed, addedRanges: added })
  })
})

describe('buildHunks', () => {
  it('a against b: one hunk, both lines modified, one-letter ranges', () => {
    const r = buildHunks(diffLines('a', 'b'))
    expect(r.hunks).toEqual([{ origStart: 1, origEnd: 1, modStart: 1, modEnd: 1 }])
    expect([...r.origClasses]).toEqual([[1, 'diff-line-modified']])
    expect([...r.modClasses]).toEqual([[1, 'diff-line-modified']])
    expect([...r.origCharRanges]).toEqual([[1, [[0, 1]]]])
    expect([...r.modCharRanges]).toEqual([[1, [[0, 1]]]])
  })

  it('separate changes give separate hunks with removed, added and modified lines', () => {
    const r = buildHunks(diffLines('a\nold\nb\nc\nd', 'a\nb\nc\nnew\nd'))
    expect(r.hunks).toEqual([
      { origStart: 2, origEnd: 2, modStart: 0, modEnd: 0 },
      { origStart: 0, origEnd: 0, modStart: 4, modEnd: 4 },
    ])
    expect([...r.origClasses]).toEqual([[2, 'diff-line-removed']])
    expect([...r.modClasses]).toEqual([[4, 'diff-line-added']])
  })

  it.each([
    { name: 'CRLF against LF', a: 'x\r\ny\r\n', b: 'x\ny\n', mode: 'none' },
    { name: 'an inserted blank line in ignore_blank mode', a: 'a\nb', b: 'a\n\nb', mode: 'ignore_blank' },
    { name: 'indentation only in ignore_all mode', a: 'if (x) {\n  y()\n}', b: 'if (x) {\n      y()\n}', mode: 'ignore_all' },
  ] as const)('no hunk for $name', ({ a, b, mode }) => {
    const r = buildHunks(diffLines(a, b, mode), mode)
    expect(r.hunks).toEqual([])
    expect(r.origClasses.size + r.modClasses.size).toBe(0)
  })

  it('an ignored row widens the hunk it falls into without a class', () => {
    const r = buildHunks(diffLines('a\nb\nz', 'a\nB\n\nz', 'ignore_blank'), 'ignore_blank')
    expect(r.hunks).toEqual([{ origStart: 2, origEnd: 2, modStart: 2, modEnd: 3 }])
    expect([...r.modClasses]).toEqual([[2, 'diff-line-modified']])
  })
})

describe('lineDeletionRange', () => {
  it.each([
    { name: 'middle line takes its LF', text: 'a\nb\nc', first: 2, last: 2, want: 'a\nc' },
    { name: 'middle line takes its CRLF', text: 'a\r\nb\r\nc', first: 2, last: 2, want: 'a\r\nc' },
    { name: 'last lines take the break before', text: 'a\nb\nc', first: 2, last: 3, want: 'a' },
    { name: 'last line takes the CRLF before', text: 'a\r\nb', first: 2, last: 2, want: 'a' },
    { name: 'a last line beyond the document is cut to it', text: 'a\nb', first: 2, last: 9, want: 'a' },
    { name: 'every line', text: 'a\nb', first: 1, last: 2, want: '' },
  ])('$name', ({ text, first, last, want }) => {
    const { from, to } = lineDeletionRange(rawDoc(text), first, last)
    expect(text.slice(0, from) + text.slice(to)).toBe(want)
  })

  it('works on an editor document', () => {
    const doc = Text.of(['a', 'b', 'c'])
    expect(lineDeletionRange(doc, 1, 1)).toEqual({ from: 0, to: 2 })
  })
})

describe('insertionPoint', () => {
  const put = (text: string, committed: string, original: string, modified: string) => {
    const r = buildHunks(diffLines(original, modified))
    const doc = rawDoc(text)
    const { pos, lead, tail } = insertionPoint(r.rows, r.hunks[0], doc)
    return text.slice(0, pos) + lead + committed + tail + text.slice(pos)
  }

  it('goes after the working line just above the hunk', () => {
    const r = buildHunks(diffLines('1\n2\n3\n4\ngone\n5', '1\n2\n3\n4\n5'))
    expect(insertionPoint(r.rows, r.hunks[0], rawDoc('1\n2\n3\n4\n5'))).toEqual({ pos: 7, lead: '\n', tail: '' })
    expect(put('1\n2\n3\n4\n5', 'gone', '1\n2\n3\n4\ngone\n5', '1\n2\n3\n4\n5')).toBe('1\n2\n3\n4\ngone\n5')
  })

  it('goes before the first working line when the hunk is at the top', () => {
    expect(put('b\nc', 'a', 'a\nb\nc', 'b\nc')).toBe('a\nb\nc')
  })

  it('falls back to the end of the document when no row matches', () => {
    const doc = rawDoc('x')
    expect(insertionPoint([], { origStart: 1, origEnd: 1, modStart: 0, modEnd: 0 }, doc)).toEqual({ pos: 1, lead: '\n', tail: '' })
    expect(insertionPoint([], { origStart: 1, origEnd: 1, modStart: 0, modEnd: 0 }, rawDoc(''))).toEqual({ pos: 0, lead: '', tail: '' })
  })
})
