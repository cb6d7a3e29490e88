// The minimap's picture as numbers: one bar per pixel row, and the box over the visible lines.
export const MINIMAP_WIDTH = 120
export const MINIMAP_MAX_LINE_HEIGHT = 2
export const MINIMAP_MIN_BOX = 8
export const MINIMAP_MIN_LINES = 51

export const enum LineKind {
  None = 0,
  Comment = 1,
  Code = 2,
  Heading = 3,
}

export interface MinimapPalette {
  background: string
  code: string
  comment: string
  heading: string
}

export const LIGHT_PALETTE: MinimapPalette = {
  background: '#fafafa',
  code: '#a9b3bf',
  comment: '#c7d1bc',
  heading: '#8fb0d8',
}
export const DARK_PALETTE: MinimapPalette = {
  background: '#1e1e1e',
  code: '#6e7681',
  comment: '#4f5f46',
  heading: '#4a7ba7',
}

const MARKDOWN = new Set(['md', 'mdx', 'markdown'])
const COMMENT_START = ['//', '#', '/*', '*', '<!--', '--']

export function classifyLine(trimmed: string, markdown: boolean): LineKind {
  if (markdown) {
    if (/^#{1,6}\s/.test(trimmed)) return LineKind.Heading
    if (trimmed.startsWith('```') || trimmed.startsWith('~~~')) return LineKind.Comment
    return LineKind.Code
  }
  return COMMENT_START.some((m) => trimmed.startsWith(m)) ? LineKind.Comment : LineKind.Code
}

export function lineHeightFor(height: number, lineCount: number): number {
  return Math.min(MINIMAP_MAX_LINE_HEIGHT, height / lineCount)
}

export interface MinimapRows {
  lineHeight: number
  kinds: Uint8Array
  lengths: Uint16Array
}

// Folds the lines into pixel rows; where lines share a row the longer bar and the greater kind win.
export function buildRows(
  lines: ArrayLike<string>,
  width: number,
  height: number,
  language: string,
): MinimapRows | null {
  const n = lines.length
  if (n === 0 || width <= 0 || height <= 0) return null
  const markdown = MARKDOWN.has(language.toLowerCase())
  const h = lineHeightFor(height, n)
  const rowCount = Math.max(1, Math.ceil(Math.min(height, n * h)))
  const kinds = new Uint8Array(rowCount)
  const lengths = new Uint16Array(rowCount)
  let longest = 1
  for (let i = 0; i < n; i++) {
    const len = lines[i].trimEnd().length
    if (len > longest) longest = len
  }
  const usable = Math.max(8, width - 4)
  for (let i = 0; i < n; i++) {
    const text = lines[i]
    const trimmedEnd = text.trimEnd()
    if (trimmedEnd.length === 0) continue
    const r0 = Math.floor(i * h)
    if (r0 >= rowCount) break
    const r1 = Math.max(r0 + 1, Math.round((i + 1) * h))
    const bar = Math.min(65535, Math.max(1, Math.round((trimmedEnd.length / longest) * usable)))
    const kind = classifyLine(trimmedEnd.trimStart(), markdown)
    for (let r = r0; r < r1 && r < rowCount; r++) {
      if (bar > lengths[r]) lengths[r] = bar
      if (kind > kinds[r]) kinds[r] = kind
    }
  }
  return { lineHeight: h, kinds, lengths }
}

// The box over lines first..last (from 1) of a document of lineCount lines.
export function viewportBox(
  first: number,
  last: number,
  lineCount: number,
  height: number,
): { top: number; height: number } {
  if (last < first) last = first
  const h = lineHeightFor(height, lineCount)
  let top = (first - 1) * h
  let boxHeight = Math.max((last - first + 1) * h, MINIMAP_MIN_BOX)
  if (boxHeight >= height) {
    top = 0
    boxHeight = height
  } else if (top + boxHeight > height) {
    top = height - boxHeight
  }
  return { top: Math.max(0, top), height: boxHeight }
}

// The line (from 1) under a pointer y pixels below the minimap's top.
export function lineAtY(y: number, lineCount: number, height: number): number {
  const clamped = Math.min(Math.max(y, 0), Math.max(0, height - 1))
  const line = Math.floor(clamped / lineHeightFor(height, lineCount)) + 1
  return Math.min(Math.max(line, 1), lineCount)
}
