// Markdown to HTML for the preview: GitHub-flavoured, single breaks kept, headings with ids, sanitised.
import { Lexer, Marked, type Token, type Tokens, type TokensList } from 'marked'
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

type Links = TokensList['links']

// The end of the line that starts at `from`: the index of its line feed, or the text's length.
function lineEnd(text: string, from: number): number {
  const at = text.indexOf('\n', from)
  return at < 0 ? text.length : at
}

// Where each token starts, when their sources laid end to end are the text; null when they are not.
function offsets(tokens: Token[], text: string): number[] | null {
  const starts: number[] = []
  let at = 0
  for (const token of tokens) {
    if (!text.startsWith(token.raw, at)) return null
    starts.push(at)
    at += token.raw.length
  }
  return at === text.length ? starts : null
}

// Reference definitions count wherever they stand among the blocks, the first of a name winning.
function collectLinks(tokens: Token[], into: Links) {
  for (const token of tokens) {
    if (token.type === 'def') {
      const def = token as Tokens.Def
      if (!into[def.tag]) into[def.tag] = { href: def.href, title: def.title }
    } else if (token.type === 'blockquote') {
      collectLinks((token as Tokens.Blockquote).tokens, into)
    } else if (token.type === 'list') {
      for (const item of (token as Tokens.List).items) collectLinks(item.tokens, into)
    }
  }
}

const sameLinks = (a: Links, b: Links) => JSON.stringify(a) === JSON.stringify(b)

// The blocks of a text, their inline content still to be lexed. Each inline run is lexed from a
// fresh state: a link tag left open in one block would otherwise change how later blocks read
// (marked carries it over), and blocks are lexed again one by one below.
function lexBlocks(text: string) {
  const lexer = new Lexer(marked.defaults)
  const tokens = lexer.blockTokens(text, [])
  return {
    tokens,
    links: lexer.tokens.links,
    inline(links: Links) {
      lexer.tokens.links = links
      for (const job of lexer.inlineQueue) {
        lexer.state.inRawBlock = false
        lexer.state.inLink = false
        lexer.inlineTokens(job.src, job.tokens)
      }
      lexer.inlineQueue = []
    },
  }
}

// Splits the text into top-level blocks as marked's lexer does, lexing again only the blocks
// around an edit: lexing a README of some pages whole costs tens of milliseconds a key. Lexing
// may restart after a blank run whose next line the edit left whole, since nothing before such a
// run looks past that line. The blocks after the edit are taken over from the last lex once a
// fresh lex of the edited stretch, with the line after it for the same look-ahead, ends on a
// blank run that the edit left whole. Anything else (a changed link definition, sources that do
// not add up to the text) lexes the whole text.
export class IncrementalLexer {
  private last: { text: string; tokens: Token[]; starts: number[]; links: Links } | null = null

  lex(source: string): TokensList {
    const text = source.replace(/\r\n|\r/g, '\n')
    return this.relex(text) ?? this.whole(text)
  }

  private whole(text: string): TokensList {
    const lexed = lexBlocks(text)
    lexed.inline(lexed.links)
    const starts = offsets(lexed.tokens, text)
    this.last = starts ? { text, tokens: lexed.tokens, starts, links: lexed.links } : null
    return Object.assign([...lexed.tokens], { links: lexed.links })
  }

  private relex(text: string): TokensList | null {
    const last = this.last
    if (!last) return null
    const { text: old, tokens, starts } = last
    if (old === text) return Object.assign([...tokens], { links: last.links })
    const common = Math.min(old.length, text.length)
    let head = 0
    while (head < common && old.charCodeAt(head) === text.charCodeAt(head)) head++
    let tail = 0
    while (tail < common - head && old.charCodeAt(old.length - 1 - tail) === text.charCodeAt(text.length - 1 - tail)) tail++
    const oldEnd = old.length - tail
    const shift = text.length - old.length

    let first = 0
    for (let i = tokens.length - 1; i > 0; i--) {
      if (starts[i] < head && tokens[i - 1].type === 'space' && lineEnd(old, starts[i]) < head) {
        first = i
        break
      }
    }
    const from = first < tokens.length ? starts[first] : 0
    // The first blank run wholly after the edit; the blocks from the one after it are kept.
    let next = first + 1
    while (next < tokens.length && !(tokens[next - 1].type === 'space' && starts[next - 1] >= oldEnd)) next++

    let lexed = next < tokens.length ? this.stretch(text, from, starts[next] + shift) : null
    if (!lexed) {
      next = tokens.length
      lexed = this.stretch(text, from, -1)
    }
    if (!lexed) return null
    const joined = [...tokens.slice(0, first), ...lexed.tokens, ...tokens.slice(next)]
    const links: Links = Object.create(null)
    collectLinks(joined, links)
    if (!sameLinks(links, last.links)) return null
    lexed.inline(links)
    this.last = {
      text,
      tokens: joined,
      starts: [...starts.slice(0, first), ...lexed.starts, ...starts.slice(next).map((at) => at + shift)],
      links,
    }
    return Object.assign([...joined], { links })
  }

  // Lexes text[from..] as far as the blank run that ends at `until` (to the end for -1), with the
  // line after it; null when the blocks do not end there.
  private stretch(text: string, from: number, until: number) {
    const end = until < 0 ? text.length : Math.min(text.length, lineEnd(text, until) + 1)
    const part = text.slice(from, end)
    const lexed = lexBlocks(part)
    const at = offsets(lexed.tokens, part)
    if (!at) return null
    let count = lexed.tokens.length
    if (until >= 0) {
      count = at.indexOf(until - from)
      if (count < 1 || lexed.tokens[count - 1].type !== 'space') return null
    }
    return { tokens: lexed.tokens.slice(0, count), starts: at.slice(0, count).map((n) => n + from), inline: lexed.inline }
  }
}

// Renders the text one top-level block at a time and remembers each block's HTML by its source,
// so an edit parses and sanitises only the blocks it touched. `finish` runs on each newly rendered
// block (the preview colours its code there); what it returns is what is remembered. Raw HTML is
// sanitised block by block, so an element opened in one block closes at that block's end.
export class BlockRenderer {
  private kept = new Map<string, string>()
  private linksKey = ''
  private readonly lexer = new IncrementalLexer()

  constructor(private readonly finish: (html: string) => string = (html) => html) {}

  render(text: string): string[] {
    try {
      const tokens = this.lexer.lex(text ?? '')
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
