import { describe, expect, it } from 'vitest'
import { Text } from '@codemirror/state'
import {
  alignRows,
  buildGaps,
  buildHunks,
  charRanges,
  diffLines,
  insertionPoint,
  lineDeletionRange,
  type DiffDocument,
  type DiffLimits,
  type DiffRow,
  type LineRecord,
  type WhitespaceMode,
} from './lineDiff'

// Records written compactly: "=1,1" same, "-2" removed, "+3" added, "~" marks an ignored one.
function shape(original: string, modified: string, mode: WhitespaceMode = 'none', limits?: DiffLimits): string[] {
  return diffLines(original, modified, mode, limits).map((r) =>
    r.type === 'same'
      ? `=${r.origLineNum},${r.modLineNum}`
      : `${r.type === 'removed' ? '-' : '+'}${r.origLineNum ?? r.modLineNum}${r.ignored ? '~' : ''}`,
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
    {
      name: 'replaced block keeps old lines first',
      a: 'k\na1\na2\nk',
      b: 'k\nb1\nb2\nk',
      mode: 'none',
      want: ['=1,1', '-2', '-3', '+2', '+3', '=4,4'],
    },
    {
      name: 'CRLF against LF is the same',
      a: 'one\r\ntwo\r\n',
      b: 'one\ntwo\n',
      mode: 'none',
      want: ['=1,1', '=2,2', '=3,3'],
    },
    { name: 'two empty texts are one empty line each', a: '', b: '', mode: 'none', want: ['=1,1'] },
    { name: 'empty original against one line', a: '', b: 'x', mode: 'none', want: ['-1', '+1'] },
    { name: 'trailing line feed adds an empty last line', a: 'a', b: 'a\n', mode: 'none', want: ['=1,1', '+2'] },
    { name: 'trim ignores indentation', a: '  a\nb ', b: 'a\n\tb', mode: 'trim', want: ['=1,1', '=2,2'] },
    { name: 'none sees indentation', a: '  a', b: 'a', mode: 'none', want: ['-1', '+1'] },
    { name: 'ignore_all drops inner blanks', a: 'a b', b: 'ab', mode: 'ignore_all', want: ['=1,1'] },
    {
      name: 'ignore_all still counts blank lines',
      a: 'a\nb',
      b: 'a\n\nb',
      mode: 'ignore_all',
      want: ['=1,1', '+2', '=2,3'],
    },
    {
      name: 'ignore_blank marks an inserted blank line',
      a: 'a\nb',
      b: 'a\n  \nb',
      mode: 'ignore_blank',
      want: ['=1,1', '+2~', '=2,3'],
    },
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

describe('diffLines past the table limit', () => {
  // Seeded, so a failure names a case that can be replayed.
  function randomTexts(seed: number, alphabet: string[], maxLines: number): [string, string] {
    let state = seed
    const next = () => {
      state = (state * 1664525 + 1013904223) >>> 0
      return state / 2 ** 32
    }
    const pick = () => alphabet[Math.floor(next() * alphabet.length)]
    const original = Array.from({ length: Math.floor(next() * maxLines) }, pick)
    // Half the cases are edits of the original, which is what the editor compares.
    const modified =
      next() < 0.5
        ? Array.from({ length: Math.floor(next() * maxLines) }, pick)
        : original.map((l) => (next() < 0.2 ? pick() : l)).filter(() => next() > 0.1)
    return [original.join('\n'), modified.join('\n')]
  }

  // Lines kept as "same"; blank matches are worth nothing in ignore_blank mode, so they are not counted.
  const kept = (records: LineRecord[], mode: WhitespaceMode) =>
    records.filter((r) => r.type === 'same' && (mode !== 'ignore_blank' || r.content.trim() !== '')).length

  // The records must be an edit script: every original line once in order, every modified line once in
  // order, and each "same" pair a match in the mode.
  function expectEditScript(records: LineRecord[], original: string, modified: string, mode: WhitespaceMode) {
    const a = original.split('\n')
    const b = modified.split('\n')
    expect(records.filter((r) => r.type !== 'added').map((r) => r.origLineNum)).toEqual(a.map((_, k) => k + 1))
    expect(records.filter((r) => r.type !== 'removed').map((r) => r.modLineNum)).toEqual(b.map((_, k) => k + 1))
    for (const r of records.filter((x) => x.type === 'same')) {
      expect(diffLines(a[(r.origLineNum as number) - 1], b[(r.modLineNum as number) - 1], mode)[0].type).toBe('same')
    }
  }

  // Whether the two line lists have exactly one longest common subsequence (as a set of line pairs).
  function lcsIsUnique(original: string, modified: string): boolean {
    const a = original.split('\n')
    const b = modified.split('\n')
    const width = b.length + 1
    const length = new Int32Array((a.length + 1) * width)
    const ways: bigint[] = new Array((a.length + 1) * width).fill(1n)
    for (let i = a.length - 1; i >= 0; i--) {
      for (let j = b.length - 1; j >= 0; j--) {
        const at = i * width + j
        const diagonal = a[i] === b[j] ? length[at + width + 1] + 1 : -1
        length[at] = Math.max(diagonal, length[at + width], length[at + 1])
        let count = 0n
        if (diagonal === length[at]) count += ways[at + width + 1]
        if (length[at + width] === length[at]) count += ways[at + width]
        if (length[at + 1] === length[at]) count += ways[at + 1]
        if (length[at + width + 1] === length[at]) count -= ways[at + width + 1]
        ways[at] = count
      }
    }
    return ways[0] === 1n
  }

  const alphabet = ['a', 'b', 'c', 'd', ' a', 'a ', '', '  ', 'b\tc', 'bc']
  const seeds = Array.from({ length: 60 }, (_, k) => k + 1)
  const modes: WhitespaceMode[] = ['none', 'trim', 'ignore_all', 'ignore_blank']

  it.each(modes)('keeps as many lines as the full table and gives a valid edit script (%s)', (mode) => {
    for (const seed of seeds) {
      const [original, modified] = randomTexts(seed, alphabet, 40)
      const exact = diffLines(original, modified, mode)
      const full = (original.split('\n').length + 1) * (modified.split('\n').length + 1)
      // A cap of 1 always takes the linear-memory path; one cell short of the full table takes the
      // stripped middle through the table whenever the texts share a start or an end.
      for (const maxTableCells of [1, full - 1]) {
        const records = diffLines(original, modified, mode, { maxTableCells })
        expect(kept(records, mode), `seed ${seed}, cap ${maxTableCells}`).toBe(kept(exact, mode))
        expectEditScript(records, original, modified, mode)
      }
    }
  })

  it('equals the full table wherever the longest common subsequence is unique', () => {
    let unique = 0
    for (const seed of Array.from({ length: 200 }, (_, k) => k + 1)) {
      const [original, modified] = randomTexts(seed, ['a', 'b', 'c', 'd', 'e', 'f'], 24)
      if (!lcsIsUnique(original, modified)) continue
      unique++
      expect(diffLines(original, modified, 'none', { maxTableCells: 1 }), `seed ${seed}`).toEqual(
        diffLines(original, modified),
      )
    }
    expect(unique).toBeGreaterThan(20)
  })

  it('keeps removals before additions inside a replaced block', () => {
    for (const seed of seeds) {
      const [original, modified] = randomTexts(seed, alphabet, 40)
      let added = false
      for (const r of diffLines(original, modified, 'none', { maxTableCells: 1 })) {
        if (r.type === 'same') added = false
        else if (r.type === 'added') added = true
        else expect(added, `seed ${seed}`).toBe(false)
      }
    }
  })

  it.each([
    { mode: 'none', a: '  a\nb\nc', b: 'a\nb\nc', want: ['-1', '+1', '=2,2', '=3,3'] },
    { mode: 'trim', a: 'x\n  a\nb \nq', b: 'y\na\n\tb\nr', want: ['-1', '+1', '=2,2', '=3,3', '-4', '+4'] },
    { mode: 'ignore_all', a: 'x\na b\nc\nq', b: 'y\nab\nc\nr', want: ['-1', '+1', '=2,2', '=3,3', '-4', '+4'] },
    {
      mode: 'ignore_blank',
      a: 'x\na\n\nb\nq',
      b: 'y\na\nb\n  \nr',
      want: ['-1', '+1', '=2,2', '-3~', '=4,3', '-5', '+4~', '+5'],
    },
    { mode: 'ignore_blank', a: '\n\nx', b: 'x\n\n', want: ['-1~', '-2~', '=3,1', '+2~', '+3~'] },
    { mode: 'none', a: '\n\nx', b: 'x\n\n', want: ['+1', '=1,2', '=2,3', '-3'] },
  ] as const)('$mode on the linear-memory path: $want', ({ mode, a, b, want }) => {
    expect(shape(a, b, mode, { maxTableCells: 1 })).toEqual(want)
    expect(diffLines(a, b, mode, { maxTableCells: 1 })).toEqual(diffLines(a, b, mode))
  })

  const scattered = { a: 'k\na\nb\nc\nd\nk', b: 'k\nw\nb\nx\nd\nk', mode: 'none' } as const
  it.each([
    {
      name: 'within the edit limit',
      ...scattered,
      maxEdits: 8,
      want: ['=1,1', '-2', '+2', '=3,3', '-4', '+4', '=5,5', '=6,6'],
    },
    {
      name: 'past the edit limit the middle is one replaced block',
      ...scattered,
      maxEdits: 2,
      want: ['=1,1', '-2', '-3', '-4', '+2', '+3', '+4', '=5,5', '=6,6'],
    },
    // Blank lines that line up are not walked as "same" once the limit has been passed.
    {
      name: 'past the edit limit in ignore_blank mode',
      a: 'k\nx\n\nc\nk',
      b: 'k\n\nw\nk',
      mode: 'ignore_blank',
      maxEdits: 2,
      want: ['=1,1', '-2', '-3~', '-4', '+2~', '+3', '=5,4'],
    },
  ] as const)('$name', ({ a, b, mode, maxEdits, want }) => {
    expect(shape(a, b, mode, { maxTableCells: 1, maxEdits })).toEqual(want)
  })

  it('a 50,000-line text with scattered changes comes out exactly', () => {
    // The full table here would be 2.5 billion cells (10 GB).
    const base = Array.from({ length: 50_000 }, (_, k) => `  value${k} = compute(${k})`)
    const changed = [...base]
    const edits = [3, 9_000, 17_777, 31_000, 49_990]
    for (const k of edits) changed[k] = `  value${k} = compute(${k} + 1)`
    changed.splice(25_000, 0, '  inserted()')
    changed.splice(40_001, 1)
    const records = diffLines(base.join('\n'), changed.join('\n'))
    expect(records.filter((r) => r.type !== 'same').map((r) => `${r.type} ${r.origLineNum ?? r.modLineNum}`)).toEqual([
      'removed 4',
      'added 4',
      'removed 9001',
      'added 9001',
      'removed 17778',
      'added 17778',
      'added 25001',
      'removed 31001',
      'added 31002',
      'removed 40001',
      'removed 49991',
      'added 49991',
    ])
    expect(records.filter((r) => r.type === 'same')).toHaveLength(50_000 - 6)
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
    expect(alignRows(diffLines('a\nb', 'a\n\nb', 'ignore_blank'))[1]).toEqual({
      origLineNum: null,
      modLineNum: 2,
      kind: 'ignored',
    })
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
      want: [
        { afterLine: 0, count: 1, from: 1, to: 1 },
        { afterLine: 1, count: 1, from: 3, to: 3 },
      ],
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
    {
      name: 'trim shifts by the leading blanks',
      a: '    foo(a)',
      b: '    foo(b)',
      mode: 'trim',
      removed: [[8, 9]],
      added: [[8, 9]],
    },
    {
      name: 'trim with different indentation',
      a: '  x = 1',
      b: '\tx = 2',
      mode: 'trim',
      removed: [[6, 7]],
      added: [[5, 6]],
    },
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
    {
      name: 'indentation only in ignore_all mode',
      a: 'if (x) {\n  y()\n}',
      b: 'if (x) {\n      y()\n}',
      mode: 'ignore_all',
    },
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
    expect(insertionPoint([], { origStart: 1, origEnd: 1, modStart: 0, modEnd: 0 }, doc)).toEqual({
      pos: 1,
      lead: '\n',
      tail: '',
    })
    expect(insertionPoint([], { origStart: 1, origEnd: 1, modStart: 0, modEnd: 0 }, rawDoc(''))).toEqual({
      pos: 0,
      lead: '',
      tail: '',
    })
  })
})
