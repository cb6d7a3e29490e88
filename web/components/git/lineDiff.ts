// Line comparison for the diff editor: a longest-common-subsequence diff over whole texts, the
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

export function diffLines(original: string, modified: string, mode: WhitespaceMode = 'none'): LineRecord[] {
  const a = original.split('\n')
  const b = modified.split('\n')
  const ka = a.map((l) => compareKey(l, mode))
  const kb = b.map((l) => compareKey(l, mode))
  const n = a.length
  const m = b.length
  const width = m + 1
  // Built whole on purpose: the editor debounces how often this runs instead of bounding it.
  const table = new Int32Array((n + 1) * width)
  const blankCounts = mode !== 'ignore_blank'
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      const at = i * width + j
      if (ka[i] === kb[j]) {
        table[at] = table[at + width + 1] + (blankCounts || ka[i] !== '' ? 1 : 0)
      } else {
        const down = table[at + width]
        const right = table[at + 1]
        table[at] = down >= right ? down : right
      }
    }
  }

  const records: LineRecord[] = []
  const removed = (i: number): LineRecord => ({ origLineNum: i + 1, modLineNum: null, type: 'removed', content: withoutCarriageReturn(a[i]) })
  const added = (j: number): LineRecord => ({ origLineNum: null, modLineNum: j + 1, type: 'added', content: withoutCarriageReturn(b[j]) })
  let i = 0
  let j = 0
  while (i < n && j < m) {
    if (ka[i] === kb[j]) {
      records.push({ origLineNum: i + 1, modLineNum: j + 1, type: 'same', content: withoutCarriageReturn(a[i]) })
      i++
      j++
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      // On a tie the removal goes first, so a replaced block reads old lines, then new ones.
      records.push(removed(i++))
    } else {
      records.push(added(j++))
    }
  }
  while (i < n) records.push(removed(i++))
  while (j < m) records.push(added(j++))

  if (mode === 'ignore_blank') {
    for (const r of records) {
      if (r.type === 'same') continue
      const key = r.type === 'removed' ? ka[(r.origLineNum as number) - 1] : kb[(r.modLineNum as number) - 1]
      if (key === '') r.ignored = true
    }
  }
  return records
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
      rows.push({ origLineNum: o?.origLineNum ?? null, modLineNum: d?.modLineNum ?? null, kind: real ? 'changed' : 'ignored' })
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
  while (
    suffix < limit - prefix &&
    a.charCodeAt(a.length - 1 - suffix) === b.charCodeAt(b.length - 1 - suffix)
  ) suffix++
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
    hunks: [], origClasses: new Map(), modClasses: new Map(), origCharRanges: new Map(), modCharRanges: new Map(), rows,
  }
  let open: (Hunk & { real: boolean }) | null = null
  const close = () => {
    if (open?.real) result.hunks.push({ origStart: open.origStart, origEnd: open.origEnd, modStart: open.modStart, modEnd: open.modEnd })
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
export function insertionPoint(rows: DiffRow[], hunk: Hunk, doc: DiffDocument): { pos: number; lead: string; tail: string } {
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
