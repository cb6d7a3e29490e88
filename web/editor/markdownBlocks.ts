// Markdown to the HTML of each top-level block, as marked writes it: GitHub-flavoured, single
// breaks kept, headings with ids. Nothing here needs a document, so the preview's lexing worker
// runs it; sanitising and the parser's view of the blocks are the page's (markdown.ts).
import { Lexer, Marked, type Token, type Tokens, type TokensList } from 'marked'
import { Generations, type BlockRecord } from './markdownRecords'

export function slugify(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s-]/gu, '')
    .trim()
    .replace(/[\s-]+/g, '-')
    .replace(/^-+|-+$/g, '')
}

const escapeAttr = (s: string) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;')

export const marked = new Marked({ gfm: true, breaks: true })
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

type Links = TokensList['links']

// marked's lexer with marked's rules, made to take time in proportion to the text on every
// engine. The window's engine tries a regular expression anchored at the start of the text at
// every position of it before it fails, so each block cost as much as the whole rest of the text
// (a 400 KB file lexed for a minute and a half): the rules are made sticky, which tries the start
// alone and matches the same. And the setext heading's rule, the costliest of the others, is only
// tried where an underline stands before the paragraph's end, as it needs.
class Anchored extends RegExp {
  override exec(text: string): RegExpExecArray | null {
    this.lastIndex = 0
    return super.exec(text)
  }
}

const anchored = (rule: RegExp) => new Anchored(rule.source, `${rule.flags}y`)

function stickyRules<T extends Record<string, unknown>>(rules: T): T {
  const out: Record<string, unknown> = {}
  for (const [name, rule] of Object.entries(rules))
    out[name] =
      rule instanceof RegExp && rule.source.startsWith('^') && !rule.global && !rule.sticky ? anchored(rule) : rule
  return out as T
}

const BLANK_LINE = /^[ \t]*$/
const UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/

// Whether a line after the first, before any blank line, looks like a setext heading's underline.
function underlineAhead(src: string): boolean {
  for (let at = src.indexOf('\n'); at >= 0;) {
    const end = src.indexOf('\n', at + 1)
    const line = src.slice(at + 1, end < 0 ? src.length : end)
    if (BLANK_LINE.test(line)) return false
    if (UNDERLINE.test(line)) return true
    at = end
  }
  return false
}

interface TokenizerInside {
  rules: { other: Record<string, unknown>; block: Record<string, unknown>; inline: Record<string, unknown> }
  lheading(src: string): Tokens.Heading | undefined
}

const sticky = new Map<object, object>()
const remembered = <T extends object>(rules: T, make: (rules: T) => T): T => {
  let made = sticky.get(rules) as T | undefined
  if (!made) sticky.set(rules, (made = make(rules)))
  return made
}

function newLexer(): Lexer {
  const lexer = new Lexer(marked.defaults)
  const tokenizer = (lexer as unknown as { tokenizer: TokenizerInside }).tokenizer
  const { other, block, inline } = tokenizer.rules
  tokenizer.rules = {
    other: remembered(other, (rules) => {
      const items = rules.listItemRegex as (bullet: string) => RegExp
      return { ...rules, listItemRegex: (bullet: string) => anchored(items(bullet)) }
    }),
    block: remembered(block, stickyRules),
    inline: remembered(inline, stickyRules),
  }
  const setext = Object.getPrototypeOf(tokenizer).lheading as TokenizerInside['lheading']
  tokenizer.lheading = (src) => (underlineAhead(src) ? setext.call(tokenizer, src) : undefined)
  return lexer
}

const normalise = (source: string) => source.replace(/\r\n|\r/g, '\n')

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
// `blocksDone` hears, now and then, how many blocks are lexed whole so far, with whether an <a> is
// open after each of them.
function lexBlocks(text: string) {
  const lexer = newLexer()
  const tokens = lexer.blockTokens(text, [])
  return {
    tokens,
    links: lexer.tokens.links,
    inline(links: Links, inLink: boolean, blocksDone?: BlocksDone): boolean[] {
      lexer.tokens.links = links
      const owners = new Map<unknown, number>()
      tokens.forEach((token, i) => markOwner(token, i, owners))
      const after: boolean[] = []
      lexer.state.inLink = inLink
      let told = blocksDone ? performance.now() : 0
      for (const job of lexer.inlineQueue) {
        const owner = owners.get(job.tokens) ?? after.length
        if (blocksDone && owner > after.length && performance.now() - told >= STEP_MS) {
          while (after.length < owner) after.push(lexer.state.inLink)
          blocksDone(after.length, after)
          told = performance.now()
        }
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

// How often a long lex tells how far it has come.
const STEP_MS = 50

type BlocksDone = (count: number, inLinkAfter: readonly boolean[]) => void

// The blocks of a text lexed so far, in the order they stand: the first `count`, with whether an
// <a> tag is open where each starts, under the whole text's link definitions.
export interface LexedSoFar {
  count: number
  token(index: number): Token
  linkOpenBefore(index: number): boolean
  links: Links
}

interface Lexed {
  text: string
  tokens: Token[]
  starts: number[]
  links: Links
  // Whether an <a> tag is open after each block, as the inline lexing left it.
  inLink: boolean[]
}

// Where an edit of the last lexed text stands, and the block that lexing may start again from.
interface Edit {
  first: number
  from: number
  // The first blank run wholly after the edit is followed by block `next`.
  next: number
  shift: number
}

// The blocks of a text lexed only in part: `openBefore` for each whether an <a> tag is open where
// it starts.
export interface Glance {
  tokens: Token[]
  openBefore: boolean[]
  links: Links
}

// Splits the text into top-level blocks as marked's lexer does, lexing again only the blocks
// around an edit: lexing a README of some pages whole costs tens of milliseconds a key. Lexing
// may restart after a blank run whose next line the edit left whole, since nothing before such a
// run looks past that line. The blocks after the edit are taken over from the last lex once a
// fresh lex of the edited stretch, with the line after it for the same look-ahead, ends on a
// blank run that the edit left whole. Anything else (a changed link definition, sources that do
// not add up to the text) lexes the whole text.
export class IncrementalLexer {
  private last: Lexed | null = null
  private openLinks: boolean[] = []

  // Whether an <a> tag is open where each block of the last lex starts: the block's inline
  // content, and so its HTML, depends on it.
  linkOpenBefore(index: number): boolean {
    return index > 0 && this.openLinks[index - 1] === true
  }

  // `soFar` hears, while a long stretch is lexed, the blocks lexed whole so far (those of a lex
  // that may still fail and start again are not told).
  lex(source: string, soFar?: (lexed: LexedSoFar) => void): TokensList {
    const text = normalise(source)
    const last = this.last
    if (last && last.text === text) {
      this.openLinks = last.inLink
      return Object.assign([...last.tokens], { links: last.links })
    }
    if (last) {
      const edit = this.edit(last, text)
      let lexed = this.relex(last, text, edit, true)
      if (lexed === 'further') lexed = this.relex(last, text, edit, false, soFar)
      if (typeof lexed !== 'string') return lexed
    }
    return this.whole(text, soFar)
  }

  // The first blocks of a text whose lexing would take long, from the edit on for about `size`
  // characters, with the link definitions of the last lex (a quick look that a full lex then
  // corrects); null when lex would be quick: the edit's blocks are lexed again on their own (and
  // kept for lex), or little text follows the edit.
  glance(source: string, size: number): Glance | null {
    const text = normalise(source)
    const last = this.last
    if (last?.text === text) return null
    const edit = last && this.edit(last, text)
    if (last && edit && typeof this.relex(last, text, edit, true) !== 'string') return null
    const first = edit?.first ?? 0
    const from = edit?.from ?? 0
    if (text.length - from <= size) return null
    const part = text.slice(from, lineEnd(text, from + size) + 1)
    const lexed = lexBlocks(part)
    const at = offsets(lexed.tokens, part)
    if (!at) return null
    // The blocks up to a blank run with a whole line after it are as lexing all of the text makes them.
    let count = 0
    for (let i = lexed.tokens.length - 2; i >= 0 && count === 0; i--)
      if (lexed.tokens[i].type === 'space' && lineEnd(part, at[i + 1]) < part.length) count = i + 1
    if (count === 0) return null
    const links = last?.links ?? lexed.links
    const inLinkBefore = first > 0 && last!.inLink[first - 1]
    const after = lexed.inline(links, inLinkBefore).slice(0, count)
    const inLink = [...(last?.inLink.slice(0, first) ?? []), ...after]
    return {
      tokens: [...(last?.tokens.slice(0, first) ?? []), ...lexed.tokens.slice(0, count)],
      openBefore: inLink.map((_, i) => i > 0 && inLink[i - 1]),
      links,
    }
  }

  private whole(text: string, soFar?: (lexed: LexedSoFar) => void): TokensList {
    const lexed = lexBlocks(text)
    const inLink = lexed.inline(lexed.links, false, soFar && telling(soFar, [], [], lexed.tokens, lexed.links))
    const starts = offsets(lexed.tokens, text)
    this.last = starts ? { text, tokens: lexed.tokens, starts, links: lexed.links, inLink } : null
    this.openLinks = inLink
    return Object.assign([...lexed.tokens], { links: lexed.links })
  }

  private edit(last: Lexed, text: string): Edit {
    const { text: old, tokens, starts } = last
    const common = Math.min(old.length, text.length)
    let head = 0
    while (head < common && old.charCodeAt(head) === text.charCodeAt(head)) head++
    let tail = 0
    while (tail < common - head && old.charCodeAt(old.length - 1 - tail) === text.charCodeAt(text.length - 1 - tail))
      tail++
    const oldEnd = old.length - tail

    let first = 0
    for (let i = tokens.length - 1; i > 0; i--) {
      if (starts[i] < head && tokens[i - 1].type === 'space' && lineEnd(old, starts[i]) < head) {
        first = i
        break
      }
    }
    const from = first < tokens.length ? starts[first] : 0
    let next = first + 1
    while (next < tokens.length && !(tokens[next - 1].type === 'space' && starts[next - 1] >= oldEnd)) next++
    return { first, from, next, shift: text.length - old.length }
  }

  // Lexes the edited stretch again and takes over the blocks after it (`near`: as far as the
  // first blank run after the edit, else to the end of the text). "further" when the blocks do not
  // end where they did (lexing to the end may still do), "whole" when only a whole lex can.
  private relex(
    last: Lexed,
    text: string,
    edit: Edit,
    near: boolean,
    soFar?: (lexed: LexedSoFar) => void,
  ): TokensList | 'further' | 'whole' {
    const { tokens, starts, inLink } = last
    const { first, from, shift } = edit
    const next = near ? edit.next : tokens.length
    if (near && next >= tokens.length) return 'further'
    const lexed = this.stretch(text, from, near ? starts[next] + shift : -1)
    if (!lexed) return near ? 'further' : 'whole'
    const joined = [...tokens.slice(0, first), ...lexed.tokens, ...tokens.slice(next)]
    const links: Links = Object.create(null)
    collectLinks(joined, links)
    if (!sameLinks(links, last.links)) return 'whole'
    const before = first > 0 && inLink[first - 1]
    // Lexed to the end of the text, the stretch stands whatever its inline lexing gives.
    const told =
      soFar && !near ? telling(soFar, tokens.slice(0, first), inLink.slice(0, first), lexed.tokens, links) : undefined
    const lexedInLink = lexed.inline(links, before, told).slice(0, lexed.tokens.length)
    // The blocks kept after the edit were lexed with an <a> open or not; they hold only if that stays.
    const end = lexedInLink.length > 0 ? lexedInLink[lexedInLink.length - 1] : before
    if (next < tokens.length && end !== inLink[next - 1]) return 'further'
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
    return {
      tokens: lexed.tokens.slice(0, count),
      starts: at.slice(0, count).map((n) => n + from),
      inline: lexed.inline,
    }
  }
}

// What a stretch's inline lexing tells, as the blocks of the whole text so far: those kept before
// the stretch, then its own.
function telling(
  soFar: (lexed: LexedSoFar) => void,
  keptTokens: Token[],
  keptInLink: boolean[],
  tokens: Token[],
  links: Links,
): BlocksDone {
  const first = keptTokens.length
  return (count, inLinkAfter) =>
    soFar({
      count: first + count,
      token: (i) => (i < first ? keptTokens[i] : tokens[i - first]),
      linkOpenBefore: (i) => i > 0 && (i - 1 < first ? keptInLink[i - 1] : inLinkAfter[i - 1 - first]) === true,
      links,
    })
}

// Tags opened minus tags closed in a block's HTML: a guess at where an element that raw HTML opened
// is closed again, so that the parser is asked there (its answer decides). Void elements and those
// whose end tag the next block can imply do not count.
const TAG = /<!--[\s\S]*?-->|<(\/?)([a-zA-Z][^\s/>]*)[^>]*>/g
const UNCOUNTED = new Set([
  'area',
  'base',
  'br',
  'col',
  'embed',
  'hr',
  'img',
  'input',
  'link',
  'meta',
  'param',
  'source',
  'track',
  'wbr',
  'p',
  'li',
  'dt',
  'dd',
  'option',
  'optgroup',
  'rb',
  'rt',
  'rp',
  'tr',
  'td',
  'th',
  'thead',
  'tbody',
  'tfoot',
  'colgroup',
  'caption',
  'html',
  'head',
  'body',
])

function openedMinusClosed(html: string): number {
  let depth = 0
  for (const m of html.matchAll(TAG)) {
    if (!m[2] || UNCOUNTED.has(m[2].toLowerCase())) continue
    depth += m[1] ? -1 : 1
  }
  return depth
}

// The blocks of a text, each written by marked; a block is written again only when its source,
// the link definitions or whether an <a> is open where it starts changed, and an unchanged block
// is the same record as before.
export class BlockPieces {
  private readonly lexer = new IncrementalLexer()
  private readonly pieces = new Generations<BlockRecord>()
  private linksKey = ''

  // `soFar` hears, while a long text is lexed, the records of its first blocks as far as they are
  // lexed, each time from the first block on; they are the records the whole answer holds.
  update(text: string, soFar?: (records: readonly BlockRecord[]) => void): BlockRecord[] {
    const written: BlockRecord[] = []
    const tokens = this.lexer.lex(
      text ?? '',
      soFar &&
        ((lexed) => {
          // The links are the whole text's already: what is written now is what the answer keeps.
          this.useLinks(lexed.links)
          for (let i = written.length; i < lexed.count; i++)
            written.push(this.piece(lexed.token(i), lexed.links, lexed.linkOpenBefore(i), this.pieces))
          soFar(written)
        }),
    )
    return this.write(tokens, tokens.links, (i) => this.lexer.linkOpenBefore(i), true)
  }

  // The first blocks of a text that `update` would take long over (see IncrementalLexer.glance);
  // null when it would not.
  glance(text: string, size: number): BlockRecord[] | null {
    const seen = this.lexer.glance(text ?? '', size)
    return seen && this.write(seen.tokens, seen.links, (i) => seen.openBefore[i], false)
  }

  // Reference links resolve against the whole text: a changed definition writes every block anew.
  // `settled`: the blocks are the text's; otherwise what they add is kept, nothing is forgotten.
  private write(
    tokens: Token[],
    links: Links,
    openBefore: (index: number) => boolean,
    settled: boolean,
  ): BlockRecord[] {
    // A look with other links than those remembered writes its blocks without remembering them.
    if (!settled && JSON.stringify(links) !== this.linksKey)
      return tokens.map((token, i) => this.piece(token, links, openBefore(i), new Generations()))
    this.useLinks(links)
    const records = tokens.map((token, i) => this.piece(token, links, openBefore(i), this.pieces))
    if (settled) this.pieces.settle()
    return records
  }

  private useLinks(links: Links) {
    const linksKey = JSON.stringify(links)
    if (linksKey === this.linksKey) return
    this.pieces.clear()
    this.linksKey = linksKey
  }

  private piece(token: Token, links: Links, linkOpen: boolean, remembered: Generations<BlockRecord>): BlockRecord {
    const key = `${linkOpen ? 'A' : '-'}${token.raw}`
    let found = remembered.get(key)
    if (!found) {
      const html = marked.parser(Object.assign([token], { links }) as TokensList) as string
      const plain = !token.raw.includes('<')
      found = { html, depth: plain ? 0 : openedMinusClosed(html), plain }
    }
    remembered.set(key, found)
    return found
  }
}
