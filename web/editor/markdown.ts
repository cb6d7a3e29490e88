// Markdown to HTML for the preview: GitHub-flavoured, single breaks kept, headings with ids, sanitised.
import { Marked, type Tokens, type TokensList } from 'marked'
import DOMPurify from 'dompurify'

export function slugify(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s-]/gu, '')
    .trim()
    .replace(/[\s-]+/g, '-')
    .replace(/^-+|-+$/g, '')
}

const escapeAttr = (s: string) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;')

const marked = new Marked({ gfm: true, breaks: true })
marked.use({
  renderer: {
    heading(this: { parser: { parseInline: (t: Tokens.Heading['tokens']) => string } }, token: Tokens.Heading) {
      const id = slugify(token.text)
      const inner = this.parser.parseInline(token.tokens)
      const attr = id ? ` id="${escapeAttr(id)}"` : ''
      return `<h${token.depth}${attr}>${inner}</h${token.depth}>\n`
    },
  },
})

// Scripts, event handlers and script URLs go; headings keep their ids, code, tables, images and links stay.
export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true }, SANITIZE_NAMED_PROPS: false })
}

export function renderMarkdown(text: string): string {
  try {
    return sanitizeHtml(marked.parse(text ?? '', { async: false }) as string)
  } catch (error) {
    console.error('[MarkdownEditor] Parse error:', error)
    return '<p>Render error</p>'
  }
}

// Renders the text one top-level block at a time and remembers each block's HTML by its source,
// so an edit parses and sanitises only the blocks it touched. `finish` runs on each newly rendered
// block (the preview colours its code there); what it returns is what is remembered. Raw HTML is
// sanitised block by block, so an element opened in one block closes at that block's end.
export class BlockRenderer {
  private kept = new Map<string, string>()
  private linksKey = ''

  constructor(private readonly finish: (html: string) => string = (html) => html) {}

  render(text: string): string[] {
    try {
      const tokens = marked.lexer(text ?? '')
      // Reference links resolve against the whole text: a changed definition renders every block anew.
      const linksKey = JSON.stringify(tokens.links)
      const earlier = linksKey === this.linksKey ? this.kept : new Map<string, string>()
      this.linksKey = linksKey
      const kept = new Map<string, string>()
      const blocks = tokens.map((token) => {
        let html = kept.get(token.raw) ?? earlier.get(token.raw)
        if (html === undefined) {
          const one = Object.assign([token], { links: tokens.links }) as TokensList
          html = this.finish(sanitizeHtml(marked.parser(one) as string))
        }
        kept.set(token.raw, html)
        return html
      })
      this.kept = kept
      return blocks
    } catch (error) {
      console.error('[MarkdownEditor] Parse error:', error)
      this.kept = new Map()
      return ['<p>Render error</p>']
    }
  }
}

export const REFUSED_TARGET = /^(javascript|vbscript|data):/i

// A relative target resolved against the document's folder; a target with a scheme stays as written.
// Throws on a malformed percent escape.
export function resolveLinkTarget(target: string, documentPath: string): string {
  if (/^[a-z][a-z0-9+.-]*:/i.test(target) || target.startsWith('//')) return target
  if (!/[\\/]/.test(documentPath)) return target
  const cut = Math.max(documentPath.lastIndexOf('/'), documentPath.lastIndexOf('\\'))
  const folder = documentPath.slice(0, cut).replace(/[\\/]+$/, '')
  const rest = decodeURIComponent(target).replace(/^[\\/]+/, '')
  const kept: string[] = []
  for (const seg of `${folder}/${rest}`.replace(/\\/g, '/').split('/')) {
    if (seg === '..') kept.pop()
    else if (seg !== '' && seg !== '.') kept.push(seg)
  }
  const joined = kept.join('/')
  return documentPath.startsWith('/') ? `/${joined}` : joined
}
