// What the Markdown editor sends its preview frame, and what it reads from it. The frame loads the
// shell's preview page, which runs under a policy of its own: no script but the page's, no form,
// no navigation, no request; pictures only from data:, blob: and the asset scheme.
import previewStyles from './markdownPreview.css?inline'

export const PREVIEW_PAGE = '/__velto/markdown-preview'

// The editor's theme variables the preview's styles use.
const THEME_VARIABLES = [
  '--bg-primary',
  '--bg-secondary',
  '--bg-tertiary',
  '--bg-hover',
  '--text-primary',
  '--text-secondary',
  '--text-tertiary',
  '--border-color',
  '--accent-color',
  '--font-family',
  '--font-mono',
]

// The code-block colours of the page's global stylesheet (the highlight.js theme), read once.
let codeColours: string | null = null

function collectCodeColours(sheets: Iterable<CSSStyleSheet>, into: string[]) {
  for (const sheet of sheets) {
    let rules: CSSRuleList
    try {
      rules = sheet.cssRules
    } catch {
      continue
    }
    for (const rule of Array.from(rules)) {
      if (rule instanceof CSSImportRule && rule.styleSheet) collectCodeColours([rule.styleSheet], into)
      else if (rule instanceof CSSStyleRule && rule.selectorText.includes('.hljs')) into.push(rule.cssText)
    }
  }
}

// The preview's whole stylesheet, with the theme's current values.
export function previewCss(root: Element = document.documentElement): string {
  if (codeColours === null) {
    const rules: string[] = []
    collectCodeColours(Array.from(document.styleSheets), rules)
    codeColours = rules.join('\n')
  }
  const style = getComputedStyle(root)
  const values = THEME_VARIABLES.map((name) => `${name}: ${style.getPropertyValue(name).trim()};`).join(' ')
  return `:root { ${values} }\n${codeColours}\n${previewStyles}`
}

export type FrameMessage =
  | { type: 'velto:markdown-preview-ready' }
  | { type: 'velto:markdown-shown' }
  | { type: 'velto:markdown-link'; href: string }
  | { type: 'velto:markdown-scrolled'; ratio: number }
  | { type: 'velto:markdown-key'; init: KeyboardEventInit }

// A message of the frame in a known shape, or null; the frame's document is not trusted.
export function readFrameMessage(data: unknown): FrameMessage | null {
  if (!data || typeof data !== 'object') return null
  const m = data as Record<string, unknown>
  switch (m.type) {
    case 'velto:markdown-preview-ready':
    case 'velto:markdown-shown':
      return { type: m.type }
    case 'velto:markdown-link':
      return typeof m.href === 'string' ? { type: m.type, href: m.href } : null
    case 'velto:markdown-scrolled':
      return typeof m.ratio === 'number' && Number.isFinite(m.ratio) ? { type: m.type, ratio: m.ratio } : null
    case 'velto:markdown-key': {
      if (typeof m.key !== 'string' || typeof m.code !== 'string') return null
      const flag = (name: string) => m[name] === true
      return {
        type: m.type,
        init: {
          key: m.key,
          code: m.code,
          ctrlKey: flag('ctrlKey'),
          shiftKey: flag('shiftKey'),
          altKey: flag('altKey'),
          metaKey: flag('metaKey'),
          bubbles: true,
          cancelable: true,
        },
      }
    }
    default:
      return null
  }
}
