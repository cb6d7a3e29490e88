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
const PURIFY = { USE_PROFILES: { html: true }, SANITIZE_NAMED_PROPS: false }

export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, PURIFY)
}

// A body already parsed, sanitised as sanitizeHtml sanitises the body it parses.
function sanitizeBody(body: HTMLElement): string {
  return DOMPurify.sanitize(body, PURIFY) as unknown as string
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

// Marks every token list below a top-level block as that block's, so an inline job can be traced
// to the block that holds it.
function markOwner(value: unknown, owner: number, into: Map<unknown, number>) {
  if (Array.isArray(value)) {
    into.set(value, owner)
    for (const item of value) markOwner(item, owner, into)
  } else if (value && typeof value === 'object') {
    for (const inner of Object.values(value)) if (inner && typeof inner === 'object') markOwner(inner, owner, into)
  }
}

// The blocks of a text, their inline content still to be lexed. Inline runs are lexed in order as
// marked lexes them: an <a> tag left open in one run keeps the next from making links of bare
// addresses, so the lexing is told whether one is open where the text starts, and gives whether
// one is open after each block.
function lexBlocks(text: string) {
  const lexer = new Lexer(marked.defaults)
  const tokens = lexer.blockTokens(text, [])
  return {
    tokens,
    links: lexer.tokens.links,
    inline(links: Links, inLink: boolean): boolean[] {
      lexer.tokens.links = links
      const owners = new Map<unknown, number>()
      tokens.forEach((token, i) => markOwner(token, i, owners))
      const after: boolean[] = []
      lexer.state.inLink = inLink
      for (const job of lexer.inlineQueue) {
        const owner = owners.get(job.tokens) ?? after.length
        while (after.length < owner) after.push(lexer.state.inLink)
        lexer.state.inRawBlock = false
        lexer.inlineTokens(job.src, job.tokens)
      }
      while (after.length < tokens.length) after.push(lexer.state.inLink)
      lexer.inlineQueue = []
      return after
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
  // `inLink`: whether an <a> tag is open after each block, as the inline lexing left it.
  private last: { text: string; tokens: Token[]; starts: number[]; links: Links; inLink: boolean[] } | null = null
  private openLinks: boolean[] = []

  // Whether an <a> tag is open where each block of the last lex starts: the block's inline
  // content, and so its HTML, depends on it.
  linkOpenBefore(index: number): boolean {
    return index > 0 && this.openLinks[index - 1] === true
  }

  lex(source: string): TokensList {
    const text = source.replace(/\r\n|\r/g, '\n')
    return this.relex(text) ?? this.whole(text)
  }

  private whole(text: string): TokensList {
    const lexed = lexBlocks(text)
    const inLink = lexed.inline(lexed.links, false)
    const starts = offsets(lexed.tokens, text)
    this.last = starts ? { text, tokens: lexed.tokens, starts, links: lexed.links, inLink } : null
    this.openLinks = inLink
    return Object.assign([...lexed.tokens], { links: lexed.links })
  }

  private relex(text: string): TokensList | null {
    const last = this.last
    if (!last) return null
    const { text: old, tokens, starts, inLink } = last
    if (old === text) {
      this.openLinks = inLink
      return Object.assign([...tokens], { links: last.links })
    }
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
    const before = first > 0 && inLink[first - 1]
    const lexedInLink = lexed.inline(links, before).slice(0, lexed.tokens.length)
    // The blocks kept after the edit were lexed with an <a> open or not; they hold only if that stays.
    const end = lexedInLink.length > 0 ? lexedInLink[lexedInLink.length - 1] : before
    if (next < tokens.length && end !== inLink[next - 1]) return null
    this.last = {
      text,
      tokens: joined,
      starts: [...starts.slice(0, first), ...lexed.starts, ...starts.slice(next).map((at) => at + shift)],
      links,
      inLink: [...inLink.slice(0, first), ...lexedInLink, ...inLink.slice(next)],
    }
    this.openLinks = this.last.inLink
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

// How a block's HTML is parsed when it stands among others: the parser of the whole document meets
// each later block in the body, past any doctype and with frames no longer possible, after the
// line feed that ends the block before; the <hr> and line feed in front give a parse of the block
// alone the same start, and the doctype the document's quirks mode. (Text that a table pushes out
// in front of itself joins that line feed, and a parser may place it by whether it is there.)
const LATER_BLOCK = '<hr>\n'
const STANDARDS = '<!DOCTYPE html>'

// Put after a block, these land as the body's last children only when the parser ends the block
// as it began: in the body, no element open, no formatting element waiting to be reopened, no
// form pending, not inside a tag, comment or raw text. The frameset, after the first block only,
// replaces the body while frames are still possible.
const END_MARKS = '<!--velto-end--><span data-velto-end=""></span><form data-velto-end=""></form>'
const FIRST_END_MARKS = `${END_MARKS}<frameset></frameset>`

function isMark(node: ChildNode | null, name: string): node is Element {
  return node instanceof Element && node.localName === name && node.attributes.length === 1 &&
    node.hasAttribute('data-velto-end') && !node.firstChild
}

// Takes the end marks off; false when they are not the body's last children as put there.
function takeEndMarks(doc: Document): boolean {
  const body = doc.body
  if (!body || body.localName !== 'body') return false
  const form = body.lastChild
  const span = form?.previousSibling ?? null
  const comment = span?.previousSibling ?? null
  if (!isMark(form, 'form') || !isMark(span, 'span')) return false
  if (!comment || comment.nodeType !== Node.COMMENT_NODE || (comment as Comment).data !== 'velto-end') return false
  form.remove()
  span.remove()
  comment.remove()
  return true
}

const parseHtml = (html: string) => new DOMParser().parseFromString(html, 'text/html')

// Tags opened minus tags closed in a block's HTML: a guess at where an element that raw HTML opened
// is closed again, so that the parser is asked there (its answer decides). Void elements and those
// whose end tag the next block can imply do not count.
const TAG = /<!--[\s\S]*?-->|<(\/?)([a-zA-Z][^\s/>]*)[^>]*>/g
const UNCOUNTED = new Set([
  'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr',
  'p', 'li', 'dt', 'dd', 'option', 'optgroup', 'rb', 'rt', 'rp', 'tr', 'td', 'th', 'thead', 'tbody', 'tfoot',
  'colgroup', 'caption', 'html', 'head', 'body',
])

function openedMinusClosed(html: string): number {
  let depth = 0
  for (const m of html.matchAll(TAG)) {
    if (!m[2] || UNCOUNTED.has(m[2].toLowerCase())) continue
    depth += m[1] ? -1 : 1
  }
  return depth
}

// Runs of this many blocks are asked about even while the guess says an element is still open.
const ASK_ANYWAY = 16

interface Piece {
  html: string
  depth: number
  // No raw HTML: the HTML is marked's own, whose elements close where they open.
  plain: boolean
}

interface Unit {
  // The block ends where the parser is as at its start, so what follows parses as if alone.
  closed: boolean
  html: string
  // After the first block: the document is parsed in standards mode.
  standards: boolean
}

// Renders the text one run of top-level blocks at a time and remembers each run's HTML by its
// source, so an edit parses and sanitises only the runs it touched. A run is as short as the
// parser allows: raw HTML that opens an element in one block and closes it blocks later (a
// <details> or a centred <div> around paragraphs) makes one run of them all, so the runs laid
// end to end are what rendering and sanitising the whole text gives. `finish` runs on each
// newly rendered run (the preview colours its code there); what it returns is what is remembered.
export class BlockRenderer {
  private kept = new Map<string, Unit>()
  private pieces = new Map<string, Piece>()
  private linksKey = ''
  private readonly lexer = new IncrementalLexer()

  constructor(private readonly finish: (html: string) => string = (html) => html) {}

  render(text: string): string[] {
    try {
      const tokens = this.lexer.lex(text ?? '')
      // Reference links resolve against the whole text: a changed definition renders every block anew.
      const linksKey = JSON.stringify(tokens.links)
      const same = linksKey === this.linksKey
      const earlierUnits = same ? this.kept : new Map<string, Unit>()
      const earlierPieces = same ? this.pieces : new Map<string, Piece>()
      this.linksKey = linksKey
      const kept = new Map<string, Unit>()
      const pieces = new Map<string, Piece>()
      const piece = (index: number): Piece => {
        const token = tokens[index]
        const key = `${this.lexer.linkOpenBefore(index) ? 'A' : '-'}${token.raw}`
        let found = pieces.get(key) ?? earlierPieces.get(key)
        if (!found) {
          const html = marked.parser(Object.assign([token], { links: tokens.links }) as TokensList) as string
          const plain = !token.raw.includes('<')
          found = { html, depth: plain ? 0 : openedMinusClosed(html), plain }
        }
        pieces.set(key, found)
        return found
      }

      const blocks: string[] = []
      let standards = false
      for (let i = 0; i < tokens.length; ) {
        let source = ''
        let html = ''
        let depth = 0
        let plain = true
        // After each answer that the run goes on, the parser is asked again only once it is twice as long.
        let askAt = 1
        for (let j = i; ; j++) {
          const p = piece(j)
          source += tokens[j].raw
          html += p.html
          depth += p.depth
          plain &&= p.plain
          const last = j === tokens.length - 1
          const length = j - i + 1
          if (!last && (length < askAt || (depth > 0 && length < ASK_ANYWAY))) continue
          const context: string = `${i === 0 ? 'F' : standards ? 'S' : 'Q'}${last ? 'L' : 'M'}${this.lexer.linkOpenBefore(i) ? 'A' : '-'}`
          const key: string = context + source
          let unit: Unit | undefined = kept.get(key) ?? earlierUnits.get(key)
          if (!unit) unit = this.unit(html, i === 0, standards, last || (plain && i > 0))
          kept.set(key, unit)
          if (!unit.closed && !last) {
            askAt = 2 * length
            continue
          }
          blocks.push(unit.html)
          if (i === 0) standards = unit.standards
          i = j + 1
          break
        }
      }
      this.kept = kept
      this.pieces = pieces
      return blocks
    } catch (error) {
      console.error('[MarkdownEditor] Parse error:', error)
      this.kept = new Map()
      this.pieces = new Map()
      return ['<p>Render error</p>']
    }
  }

  // One run's sanitised HTML, as the parse of the whole text makes it, and whether the parser
  // ends it as it began. `known` when that need not be asked: the text's last run, after which
  // nothing comes, and after the first a run of marked's own HTML.
  private unit(html: string, first: boolean, standards: boolean, known: boolean): Unit {
    // Nothing to parse: the parser stays where it was (a blank run, a link definition).
    if (!first && html === '') return { closed: true, standards, html: '' }
    if (first) {
      // The first run is parsed from the document's start, as the whole text is.
      let closed = known
      let inStandards = false
      if (!known) {
        const doc = parseHtml(html + FIRST_END_MARKS)
        closed = takeEndMarks(doc)
        inStandards = doc.compatMode === 'CSS1Compat'
      }
      return { closed, standards: inStandards, html: closed ? this.finish(sanitizeHtml(html)) : '' }
    }
    const start = `${standards ? STANDARDS : ''}${LATER_BLOCK}`
    if (known) {
      const out = sanitizeHtml(start + html)
      if (out.startsWith(LATER_BLOCK)) return { closed: true, standards, html: this.finish(out.slice(LATER_BLOCK.length)) }
    }
    const doc = parseHtml(`${start}${html}${known ? '' : END_MARKS}`)
    const closed = known || takeEndMarks(doc)
    if (!closed) return { closed, standards, html: '' }
    const body = doc.body
    body.firstChild!.remove()
    // The line feed in front, with whatever text has joined it.
    const feed = body.firstChild
    if (feed instanceof Text && feed.data.startsWith('\n')) {
      if (feed.length > 1) feed.deleteData(0, 1)
      else feed.remove()
    }
    return { closed, standards, html: this.finish(sanitizeBody(body)) }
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
