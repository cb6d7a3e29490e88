// Line comparison for the diff editor: a longest-common-subsequence diff of the two texts, the
// alignment of both sides into rows, hunks with line classes and character ranges, the spacers that
// keep the panes level, and where to cut or insert when a hunk is put back.

export type WhitespaceMode = 'none' | 'trim' | 'ignore_all' | 'ignore_blank'

export interface LineRecord {
  origLineNum: number | null
  modLineNum: number | null
  type: 'same' | 'removed' | 'added'
  ignored?: boolean
  content: string
}

export interface DiffRow {
  origLineNum: number | null
  modLineNum: number | null
  kind: 'same' | 'changed' | 'ignored'
}

export interface Hunk {
  origStart: number
  origEnd: number
  modStart: number
  modEnd: number
}

export interface Gap {
  afterLine: number
  count: number
  from: number
  to: number
}

// [start, end) in UTF-16 code units within one line.
export type CharRange = [number, number]

export type LineClass = 'diff-line-modified' | 'diff-line-removed' | 'diff-line-added'

export interface HunkResult {
  hunks: Hunk[]
  origClasses: Map<number, LineClass>
  modClasses: Map<number, LineClass>
  origCharRanges: Map<number, CharRange[]>
  modCharRanges: Map<number, CharRange[]>
  rows: DiffRow[]
}

// The editor document as these functions need it; CodeMirror's `Text` fits.
export interface DiffDocument {
  readonly lines: number
  readonly length: number
  line(n: number): { from: number; to: number }
  sliceString(from: number, to?: number): string
}

const withoutCarriageReturn = (line: string) => (line.endsWith('\r') ? line.slice(0, -1) : line)

function compareKey(line: string, mode: WhitespaceMode): string {
  const bare = withoutCarriageReturn(line)
  if (mode === 'trim') return bare.trim()
  if (mode === 'ignore_all' || mode === 'ignore_blank') return bare.replace(/\s/g, '')
  return bare
}

// Past `maxTableCells` the full table is not built: its memory grows with the product of the line
// counts, and a generated file of 20,000 lines would take the web process down with the user's
// unsaved edits. `maxEdits` bounds the linear-memory search that takes over from it.
export interface DiffLimits {
  maxTableCells?: number
  maxEdits?: number
}

export const DEFAULT_DIFF_LIMITS: Required<DiffLimits> = { maxTableCells: 16_000_000, maxEdits: 8_000 }

// Receives the walk in order; line indices are 0-based.
interface RecordSink {
  same(i: number, j: number): void
  removed(i: number): void
  added(j: number): void
}

export function diffLines(
  original: string,
  modified: string,
  mode: WhitespaceMode = 'none',
  limits: DiffLimits = {},
): LineRecord[] {
  const { maxTableCells, maxEdits } = { ...DEFAULT_DIFF_LIMITS, ...limits }
  const a = original.split('\n')
  const b = modified.split('\n')
  const ka = a.map((l) => compareKey(l, mode))
  const kb = b.map((l) => compareKey(l, mode))
  const n = a.length
  const m = b.length
  const blankCounts = mode !== 'ignore_blank'

  const records: LineRecord[] = []
  const sink: RecordSink = {
    same: (i, j) =>
      records.push({ origLineNum: i + 1, modLineNum: j + 1, type: 'same', content: withoutCarriageReturn(a[i]) }),
    removed: (i) =>
      records.push({ origLineNum: i + 1, modLineNum: null, type: 'removed', content: withoutCarriageReturn(a[i]) }),
    added: (j) =>
      records.push({ origLineNum: null, modLineNum: j + 1, type: 'added', content: withoutCarriageReturn(b[j]) }),
  }

  if ((n + 1) * (m + 1) <= maxTableCells) {
    walkTable(ka, kb, 0, n, 0, m, blankCounts, sink)
  } else {
    // The walk takes matching lines greedily, so a common beginning comes out as "same" anyway.
    let start = 0
    while (start < n && start < m && ka[start] === kb[start]) sink.same(start, start++)
    let endA = n
    let endB = m
    while (endA > start && endB > start && ka[endA - 1] === kb[endB - 1]) {
      endA--
      endB--
    }
    if ((endA - start + 1) * (endB - start + 1) <= maxTableCells) {
      walkTable(ka, kb, start, endA, start, endB, blankCounts, sink)
    } else {
      linearDiff(ka, kb, start, endA, start, endB, blankCounts, maxEdits, sink)
    }
    for (let k = 0; endA + k < n; k++) sink.same(endA + k, endB + k)
  }

  if (mode === 'ignore_blank') {
    for (const r of records) {
      if (r.type === 'same') continue
      const key = r.type === 'removed' ? ka[(r.origLineNum as number) - 1] : kb[(r.modLineNum as number) - 1]
      if (key === '') r.ignored = true
    }
  }
  return records
}

// The whole longest-common-subsequence table of lines [i0, i1) against [j0, j1), then the walk.
function walkTable(
  ka: string[],
  kb: string[],
  i0: number,
  i1: number,
  j0: number,
  j1: number,
  blankCounts: boolean,
  sink: RecordSink,
) {
  const n = i1 - i0
  const m = j1 - j0
  const width = m + 1
  const table = new Int32Array((n + 1) * width)
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      const at = i * width + j
      const key = ka[i0 + i]
      if (key === kb[j0 + j]) {
        table[at] = table[at + width + 1] + (blankCounts || key !== '' ? 1 : 0)
      } else {
        const down = table[at + width]
        const right = table[at + 1]
        table[at] = down >= right ? down : right
      }
    }
  }
  let i = 0
  let j = 0
  while (i < n && j < m) {
    if (ka[i0 + i] === kb[j0 + j]) {
      sink.same(i0 + i++, j0 + j++)
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      // On a tie the removal goes first, so a replaced block reads old lines, then new ones.
      sink.removed(i0 + i++)
    } else {
      sink.added(j0 + j++)
    }
  }
  while (i < n) sink.removed(i0 + i++)
  while (j < m) sink.added(j0 + j++)
}

// A shortest edit script in memory linear in the line counts (forward and backward searches meeting
// in a middle snake, then both halves alike). Blank matches count nothing in "ignore_blank" mode, so
// there blank lines take part only in the walk between the matches found.
function linearDiff(
  ka: string[],
  kb: string[],
  i0: number,
  i1: number,
  j0: number,
  j1: number,
  blankCounts: boolean,
  maxEdits: number,
  sink: RecordSink,
) {
  const ids = new Map<string, number>()
  const idOf = (key: string, blank: number) => {
    if (!blankCounts && key === '') return blank
    let id = ids.get(key)
    if (id === undefined) ids.set(key, (id = ids.size))
    return id
  }
  const A = Int32Array.from(ka.slice(i0, i1), (k) => idOf(k, -1))
  const B = Int32Array.from(kb.slice(j0, j1), (k) => idOf(k, -2))
  const matchA: number[] = []
  const matchB: number[] = []
  const complete = new EditSearch(A, B, maxEdits, (x, y) => {
    matchA.push(x)
    matchB.push(y)
  }).run()

  // Between two matches nothing else can match but blank lines; walk them as the table would, where
  // every step ties: a match is taken, otherwise the original line is removed first.
  let i = 0
  let j = 0
  const between = (iEnd: number, jEnd: number, walkBlanks: boolean) => {
    while (walkBlanks && i < iEnd && j < jEnd) {
      if (ka[i0 + i] === kb[j0 + j]) sink.same(i0 + i++, j0 + j++)
      else sink.removed(i0 + i++)
    }
    while (i < iEnd) sink.removed(i0 + i++)
    while (j < jEnd) sink.added(j0 + j++)
  }
  for (let k = 0; k < matchA.length; k++) {
    between(matchA[k], matchB[k], !blankCounts)
    sink.same(i0 + i++, j0 + j++)
  }
  // Past the edit limit the rest is one replaced block.
  between(A.length, B.length, complete && !blankCounts)
}

class EditSearch {
  private readonly forward: Int32Array
  private readonly backward: Int32Array
  private readonly halfLimit: number

  constructor(
    private readonly A: Int32Array,
    private readonly B: Int32Array,
    maxEdits: number,
    private readonly match: (x: number, y: number) => void,
  ) {
    this.halfLimit = Math.max(1, Math.min(Math.ceil(maxEdits / 2), Math.ceil((A.length + B.length) / 2)))
    this.forward = new Int32Array(2 * this.halfLimit + 3)
    this.backward = new Int32Array(2 * this.halfLimit + 3)
  }

  // False when the edit distance went past the limit; the matches reported until then stand.
  run(): boolean {
    return this.solve(0, this.A.length, 0, this.B.length)
  }

  private solve(aLo: number, aHi: number, bLo: number, bHi: number): boolean {
    const { A, B } = this
    while (aLo < aHi && bLo < bHi && A[aLo] === B[bLo]) this.match(aLo++, bLo++)
    let tail = 0
    while (aHi > aLo && bHi > bLo && A[aHi - 1] === B[bHi - 1]) {
      aHi--
      bHi--
      tail++
    }
    if (aLo < aHi && bLo < bHi) {
      const snake = this.middleSnake(aLo, aHi, bLo, bHi)
      if (snake === null) return false
      const [x, y, u, v] = snake
      // Each half is strictly smaller; anything else would mean a broken search, so stop rather than loop.
      if ((u === 0 && v === 0) || (x === aHi - aLo && y === bHi - bLo)) return false
      if (!this.solve(aLo, aLo + x, bLo, bLo + y)) return false
      for (let s = 0; s < u - x; s++) this.match(aLo + x + s, bLo + y + s)
      if (!this.solve(aLo + u, aHi, bLo + v, bHi)) return false
    }
    for (let s = 0; s < tail; s++) this.match(aHi + s, bHi + s)
    return true
  }

  // [x, y, u, v]: the snake from (x, y) to (u, v), relative to the box, on a shortest path through it.
  private middleSnake(aLo: number, aHi: number, bLo: number, bHi: number): [number, number, number, number] | null {
    const { A, B, forward: vf, backward: vb } = this
    const n = aHi - aLo
    const m = bHi - bLo
    const delta = n - m
    const odd = (delta & 1) !== 0
    const off = this.halfLimit + 1
    vf[off + 1] = 0
    vb[off + 1] = 0
    const last = Math.min(Math.ceil((n + m) / 2), this.halfLimit)
    for (let d = 0; d <= last; d++) {
      for (let k = -d; k <= d; k += 2) {
        let x = k === -d || (k !== d && vf[off + k - 1] < vf[off + k + 1]) ? vf[off + k + 1] : vf[off + k - 1] + 1
        let y = x - k
        const x0 = x
        const y0 = y
        while (x < n && y < m && A[aLo + x] === B[bLo + y]) {
          x++
          y++
        }
        vf[off + k] = x
        const back = delta - k
        if (odd && back >= 1 - d && back <= d - 1 && x + vb[off + back] >= n) return [x0, y0, x, y]
      }
      // The backward search runs in reversed coordinates: x counts lines from the end of A.
      for (let k = -d; k <= d; k += 2) {
        let x = k === -d || (k !== d && vb[off + k - 1] < vb[off + k + 1]) ? vb[off + k + 1] : vb[off + k - 1] + 1
        let y = x - k
        const x0 = x
        const y0 = y
        while (x < n && y < m && A[aHi - 1 - x] === B[bHi - 1 - y]) {
          x++
          y++
        }
        vb[off + k] = x
        const ahead = delta - k
        if (!odd && ahead >= -d && ahead <= d && x + vf[off + ahead] >= n) return [n - x, m - y, n - x0, m - y0]
      }
    }
    return null
  }
}

export function alignRows(records: LineRecord[]): DiffRow[] {
  const rows: DiffRow[] = []
  let removed: LineRecord[] = []
  let added: LineRecord[] = []
  const flush = () => {
    const count = Math.max(removed.length, added.length)
    for (let k = 0; k < count; k++) {
      const o = removed[k]
      const d = added[k]
      const real = (o !== undefined && !o.ignored) || (d !== undefined && !d.ignored)
      rows.push({
        origLineNum: o?.origLineNum ?? null,
        modLineNum: d?.modLineNum ?? null,
        kind: real ? 'changed' : 'ignored',
      })
    }
    removed = []
    added = []
  }
  for (const r of records) {
    if (r.type === 'same') {
      flush()
      rows.push({ origLineNum: r.origLineNum, modLineNum: r.modLineNum, kind: 'same' })
    } else if (r.type === 'removed') {
      removed.push(r)
    } else {
      added.push(r)
    }
  }
  flush()
  return rows
}

function leadingSpace(text: string): number {
  return text.length - text.replace(/^\s+/, '').length
}

function trailingSpace(text: string): number {
  return text.length - text.replace(/\s+$/, '').length
}

// The middle of two texts once their common beginning and end are taken off.
function middleRanges(a: string, b: string, shiftA: number, shiftB: number) {
  const limit = Math.min(a.length, b.length)
  let prefix = 0
  while (prefix < limit && a.charCodeAt(prefix) === b.charCodeAt(prefix)) prefix++
  let suffix = 0
  while (suffix < limit - prefix && a.charCodeAt(a.length - 1 - suffix) === b.charCodeAt(b.length - 1 - suffix))
    suffix++
  const removedRanges: CharRange[] = []
  const addedRanges: CharRange[] = []
  if (a.length - suffix > prefix) removedRanges.push([shiftA + prefix, shiftA + a.length - suffix])
  if (b.length - suffix > prefix) addedRanges.push([shiftB + prefix, shiftB + b.length - suffix])
  return { removedRanges, addedRanges }
}

export function charRanges(original: string, modified: string, mode: WhitespaceMode = 'none') {
  const none = { removedRanges: [] as CharRange[], addedRanges: [] as CharRange[] }
  if (original === modified) return none
  if (mode === 'trim') {
    const leadA = leadingSpace(original)
    const leadB = leadingSpace(modified)
    const innerA = original.slice(leadA, Math.max(leadA, original.length - trailingSpace(original)))
    const innerB = modified.slice(leadB, Math.max(leadB, modified.length - trailingSpace(modified)))
    if (innerA === innerB) return none
    return middleRanges(innerA, innerB, leadA, leadB)
  }
  if (mode === 'ignore_all' || mode === 'ignore_blank') {
    if (original.replace(/\s/g, '') === modified.replace(/\s/g, '')) return none
    return {
      removedRanges: original.length > 0 ? [[0, original.length] as CharRange] : [],
      addedRanges: modified.length > 0 ? [[0, modified.length] as CharRange] : [],
    }
  }
  return middleRanges(original, modified, 0, 0)
}

export function buildHunks(records: LineRecord[], mode: WhitespaceMode = 'none'): HunkResult {
  const rows = alignRows(records)
  const byOrig = new Map<number, LineRecord>()
  const byMod = new Map<number, LineRecord>()
  for (const r of records) {
    if (r.origLineNum !== null) byOrig.set(r.origLineNum, r)
    if (r.modLineNum !== null) byMod.set(r.modLineNum, r)
  }
  const result: HunkResult = {
    hunks: [],
    origClasses: new Map(),
    modClasses: new Map(),
    origCharRanges: new Map(),
    modCharRanges: new Map(),
    rows,
  }
  let open: (Hunk & { real: boolean }) | null = null
  const close = () => {
    if (open?.real)
      result.hunks.push({
        origStart: open.origStart,
        origEnd: open.origEnd,
        modStart: open.modStart,
        modEnd: open.modEnd,
      })
    open = null
  }
  for (const row of rows) {
    if (row.kind === 'same') {
      close()
      continue
    }
    const hunk: Hunk & { real: boolean } = open ?? { origStart: 0, origEnd: 0, modStart: 0, modEnd: 0, real: false }
    open = hunk
    if (row.origLineNum !== null) {
      if (hunk.origStart === 0) hunk.origStart = row.origLineNum
      hunk.origEnd = row.origLineNum
    }
    if (row.modLineNum !== null) {
      if (hunk.modStart === 0) hunk.modStart = row.modLineNum
      hunk.modEnd = row.modLineNum
    }
    if (row.kind !== 'changed') continue
    hunk.real = true
    const o = row.origLineNum !== null ? byOrig.get(row.origLineNum) : undefined
    const d = row.modLineNum !== null ? byMod.get(row.modLineNum) : undefined
    const liveO = o !== undefined && !o.ignored
    const liveD = d !== undefined && !d.ignored
    if (liveO && liveD) {
      const on = o.origLineNum as number
      const dn = d.modLineNum as number
      result.origClasses.set(on, 'diff-line-modified')
      result.modClasses.set(dn, 'diff-line-modified')
      const ranges = charRanges(o.content, d.content, mode)
      if (ranges.removedRanges.length > 0) result.origCharRanges.set(on, ranges.removedRanges)
      if (ranges.addedRanges.length > 0) result.modCharRanges.set(dn, ranges.addedRanges)
    } else if (liveO) {
      result.origClasses.set(o.origLineNum as number, 'diff-line-removed')
    } else if (liveD) {
      result.modClasses.set(d.modLineNum as number, 'diff-line-added')
    }
  }
  close()
  return result
}

export function buildGaps(rows: DiffRow[], side: 'orig' | 'mod'): Gap[] {
  const gaps: Gap[] = []
  let last = 0
  let pending: Gap | null = null
  for (const row of rows) {
    const own = side === 'orig' ? row.origLineNum : row.modLineNum
    const other = side === 'orig' ? row.modLineNum : row.origLineNum
    if (own !== null) {
      if (pending) gaps.push(pending)
      pending = null
      last = own
      continue
    }
    if (other === null) continue
    if (!pending) pending = { afterLine: last, count: 0, from: other, to: other }
    pending.to = other
    pending.count++
  }
  if (pending) gaps.push(pending)
  return gaps
}

// Lines first..last with one adjoining line break, so removing them leaves no blank line behind.
export function lineDeletionRange(doc: DiffDocument, first: number, last: number): { from: number; to: number } {
  const end = Math.min(last, doc.lines)
  if (last < doc.lines) {
    const to = doc.line(end).to
    const br = doc.sliceString(to, to + 2) === '\r\n' ? 2 : 1
    return { from: doc.line(first).from, to: to + br }
  }
  if (first > 1) {
    const from = doc.line(first).from
    const br = from >= 2 && doc.sliceString(from - 2, from) === '\r\n' ? 2 : 1
    return { from: from - br, to: doc.line(end).to }
  }
  return { from: 0, to: doc.length }
}

// Where committed lines that the working text lacks go back: after the nearest working line above
// the hunk, else before the nearest one below, else at the end.
export function insertionPoint(
  rows: DiffRow[],
  hunk: Hunk,
  doc: DiffDocument,
): { pos: number; lead: string; tail: string } {
  const fallback = { pos: doc.length, lead: doc.length > 0 ? '\n' : '', tail: '' }
  const at = rows.findIndex((r) => r.kind !== 'same' && r.origLineNum === hunk.origStart)
  if (at < 0) return fallback
  const usable = (r: DiffRow) => r.modLineNum !== null && r.modLineNum >= 1 && r.modLineNum <= doc.lines
  for (let k = at - 1; k >= 0; k--) {
    if (usable(rows[k])) return { pos: doc.line(rows[k].modLineNum as number).to, lead: '\n', tail: '' }
  }
  for (let k = at + 1; k < rows.length; k++) {
    if (usable(rows[k])) return { pos: doc.line(rows[k].modLineNum as number).from, lead: '', tail: '\n' }
  }
  return fallback
}
