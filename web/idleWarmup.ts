// First-time costs the engine would otherwise charge to the first open of each view, paid while
// the window is idle after the start, one small step at a time.
//
// Fonts: the engine finds a system font anew for each size and weight of a font list, walking every
// family the list names (most of them absent here) through fontconfig: some 20 ms for each size and
// weight the first time it is laid out. The settings tab, the dialogs and the side panels each
// bring two or three that the workbench does not show at the start; the first Markdown preview
// brings seven and the code editor's highlighting two.
//
// The messages need no warming: the build ships them compiled.

import { DEFAULT_FONT_FAMILY, EDITOR_FONT_SIZE } from './editor/fontDefaults'

export interface TextStyle {
  family: 'ui' | 'mono' | 'editor' | 'code'
  size: number
  weight: number
  italic?: boolean
}

// The sizes and weights the interface's own styles give together (idleWarmup.test.ts holds the
// list to them); a rule that sets a weight alone mostly sits on 12 or 13 px text. The large glyphs
// of empty and failed states are left out.
const UI_STYLES: Array<[size: number, weights: number[]]> = [
  [9, [400]],
  [10, [400]],
  [11, [400, 600]],
  [12, [400, 500, 600, 700]],
  [13, [400, 500, 600]],
  [14, [400, 600]],
  [15, [600]],
  [16, [400, 600]],
  [18, [400, 500]],
  [20, [600]],
]
const MONO_STYLES: Array<[size: number, weights: number[]]> = [
  [11, [400, 700]],
  [12, [400]],
  [13, [400]],
  [14, [400]],
]

// The Markdown preview's headings (1.9, 1.5, 1.25 and 1.05 times its 14 px text), its bold and
// italic text, its inline code (0.9 times) and its code blocks (13 px in the engine's own
// monospace, which no rule of ours names).
const PREVIEW_STYLES: TextStyle[] = [
  ...[26.6, 21, 17.5, 14.7].map((size) => ({ family: 'ui' as const, size, weight: 600 })),
  { family: 'ui', size: 14, weight: 700 },
  { family: 'ui', size: 14, weight: 400, italic: true },
  { family: 'mono', size: 12.6, weight: 400 },
  { family: 'code', size: 13, weight: 400 },
]
// The code editor's own family at its size when none is set: its text, and the bold headings
// and italic comments of its highlighting.
const EDITOR_STYLES: TextStyle[] = [
  { family: 'editor', size: EDITOR_FONT_SIZE.fallback, weight: 400 },
  { family: 'editor', size: EDITOR_FONT_SIZE.fallback, weight: 700 },
  { family: 'editor', size: EDITOR_FONT_SIZE.fallback, weight: 400, italic: true },
]

// The interface's own text: laid out after the start.
export function interfaceStyles(): TextStyle[] {
  const expand = (family: TextStyle['family'], list: Array<[number, number[]]>) =>
    list.flatMap(([size, weights]) => weights.map((weight) => ({ family, size, weight })))
  return [...expand('ui', UI_STYLES), ...expand('mono', MONO_STYLES)]
}

// The code editor's and the preview's text: laid out once a folder is open. The first screen shows
// neither, and the fonts their families fall back to for Chinese hold some 4 MiB.
export function fileViewStyles(): TextStyle[] {
  return [...PREVIEW_STYLES, ...EDITOR_STYLES]
}

export function warmupStyles(): TextStyle[] {
  return [...interfaceStyles(), ...fileViewStyles()]
}

const FAMILIES: Record<TextStyle['family'], string> = {
  ui: 'var(--font-family)',
  mono: 'var(--font-mono)',
  editor: DEFAULT_FONT_FAMILY,
  code: 'monospace',
}

// Latin and Chinese both: the Chinese glyphs may come from another font of the list.
const SAMPLE = 'Aa 09 设置运行'

function fontSteps(doc: Document, styles: TextStyle[]): Array<() => void> {
  let line: HTMLDivElement | null = null
  const steps = styles.map((style) => () => {
    if (!line) {
      line = doc.createElement('div')
      line.setAttribute('aria-hidden', 'true')
      // Out of sight but laid out: a hidden or undisplayed element picks no font.
      line.style.cssText =
        'position:fixed;left:-10000px;top:0;white-space:nowrap;pointer-events:none;contain:layout style'
      line.textContent = SAMPLE
      doc.body.appendChild(line)
    }
    line.style.fontFamily = FAMILIES[style.family]
    line.style.fontSize = `${style.size}px`
    line.style.fontWeight = String(style.weight)
    line.style.fontStyle = style.italic ? 'italic' : 'normal'
    void line.getBoundingClientRect()
  })
  return [...steps, () => line?.remove()]
}

type Idle = (run: () => void) => void

// The input that shows someone uses the window.
const FIRST_USE = ['pointerdown', 'keydown', 'wheel'] as const

// The interface's own text is laid out from the window's first input on: a window left alone
// holds none of those fonts (some 3 MiB), and one in use has them before the views it opens next.
export function warmUpOnFirstUse(win: Window = window, idle?: Idle): Promise<void> {
  return new Promise((resolve) => {
    const start = () => {
      for (const type of FIRST_USE) win.removeEventListener(type, start, true)
      void warmUp(win.document, idle, interfaceStyles()).then(resolve)
    }
    for (const type of FIRST_USE) win.addEventListener(type, start, { capture: true, passive: true })
  })
}

// The engine has no idle callback: a short pause between steps leaves room for input and frames.
const pause: Idle = (run) => void setTimeout(run, 20)

export function warmUp(
  doc: Document = document,
  idle: Idle = pause,
  styles: TextStyle[] = warmupStyles(),
): Promise<void> {
  const steps = fontSteps(doc, styles)
  return new Promise((resolve) => {
    let next = 0
    const step = () => {
      if (next >= steps.length) return resolve()
      steps[next++]()
      idle(step)
    }
    idle(step)
  })
}
