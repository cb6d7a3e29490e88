// The page's side of the Markdown preview: the blocks marked wrote (in the lexing worker) turned
// into runs of sanitised HTML, and the preview's links. marked itself stays out of the page.
import DOMPurify from 'dompurify'
import { Generations, type BlockRecord } from './markdownRecords'

// Scripts, event handlers and script URLs go; headings keep their ids, code, tables, images and links stay.
const PURIFY = { USE_PROFILES: { html: true }, SANITIZE_NAMED_PROPS: false }

// Instances of our own, configured once: the library otherwise reads its configuration anew on
// every call, a good part of the cost of a small block.
const purify = DOMPurify()
purify.setConfig(PURIFY)
const purifyInPlace = DOMPurify()
purifyInPlace.setConfig({ ...PURIFY, IN_PLACE: true })

export function sanitizeHtml(html: string): string {
  return purify.sanitize(html)
}

// A body already parsed, sanitised as sanitizeHtml sanitises the body it parses.
function sanitizeBody(body: HTMLElement): string {
  return purify.sanitize(body) as unknown as string
}

// Balanced markup parsed inside a <div> of a template's content, as it parses in the body:
// nothing in a template loads or runs, and it is parsed far faster than a document of its own.
export function parseInert(html: string): HTMLElement {
  const template = document.createElement('template')
  template.innerHTML = `<div>${html}</div>`
  return template.content.firstElementChild as HTMLElement
}

// The elements marked writes for Markdown without raw HTML, and the attributes it gives them.
const MARKED_TAGS = new Set([
  'a',
  'blockquote',
  'br',
  'code',
  'del',
  'div',
  'em',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'hr',
  'img',
  'input',
  'li',
  'ol',
  'p',
  'pre',
  'strong',
  'table',
  'tbody',
  'td',
  'th',
  'thead',
  'tr',
  'ul',
])
const TEXT_ATTRIBUTES = new Set(['alt', 'class', 'id', 'title'])
const ADDRESS_ATTRIBUTES = new Set(['href', 'src', 'align', 'start', 'type', 'checked', 'disabled'])
// An address the sanitiser keeps as written: no scheme at all, or one of the plain web and mail ones.
const KEPT_ADDRESS = /^(?:[^:]*|(?:https?|mailto):.*)$/is
let clobberProbe: HTMLFormElement | null = null

// Whether the sanitiser would leave a tree of marked's own markup exactly as it is: only elements
// and attributes it keeps, no value it would trim, drop for markup inside it, or refuse as an
// address, and no id that names a property of the document or of a form. The sanitiser reads each
// node through the engine's slowest paths; this look costs the window a tenth of it, and anything
// it is not sure of goes to the sanitiser.
function keptWhole(box: HTMLElement): boolean {
  const walker = document.createTreeWalker(
    box,
    NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_COMMENT | NodeFilter.SHOW_PROCESSING_INSTRUCTION,
  )
  clobberProbe ??= document.createElement('form')
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType !== Node.ELEMENT_NODE) return false
    const element = node as Element
    if (!MARKED_TAGS.has(element.localName) || element.namespaceURI !== 'http://www.w3.org/1999/xhtml') return false
    for (const { name, value } of Array.from(element.attributes)) {
      if (value !== value.trim() || value.includes('<') || value.includes('>')) return false
      if (TEXT_ATTRIBUTES.has(name)) {
        if (name === 'id' && (value in document || value in clobberProbe)) return false
      } else if (!ADDRESS_ATTRIBUTES.has(name) || !KEPT_ADDRESS.test(value)) {
        return false
      }
    }
  }
  return true
}

// marked's own markup of blocks that stand after others, each sanitised as sanitizeHtml sanitises
// it there: its elements close where they open, so each parses inside a <div> of its own as in the
// body, and one pass of the sanitiser takes them all. null when the blocks do not come out whole.
function sanitizeLater(blocks: string[]): string[] | null {
  const box = parseInert(blocks.map((html) => `<div>${html}</div>`).join(''))
  if (!keptWhole(box)) purifyInPlace.sanitize(box)
  const out = Array.from(box.children, (child) => child.innerHTML)
  return out.length === blocks.length && box.childNodes.length === blocks.length ? out : null
}

// Runs of marked's own markup sanitised together, up to this much.
const SANITIZE_CHARS = 6_000

const runKey = (first: boolean, standards: boolean, last: boolean, plain: boolean, html: string) =>
  `${first ? 'F' : standards ? 'S' : 'Q'}${last ? 'L' : 'M'}${plain ? 'P' : 'H'}${html}`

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
  return (
    node instanceof Element &&
    node.localName === name &&
    node.attributes.length === 1 &&
    node.hasAttribute('data-velto-end') &&
    !node.firstChild
  )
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

// Runs of this many blocks are asked about even while the guess says an element is still open.
const ASK_ANYWAY = 16

interface Unit {
  // The block ends where the parser is as at its start, so what follows parses as if alone.
  closed: boolean
  html: string
  // After the first block: the document is parsed in standards mode.
  standards: boolean
}

// Where a pass over a text's blocks has come: the block its next run starts with, and whether the
// blocks after the first are parsed in standards mode.
export interface RunCursor {
  index: number
  standards: boolean
}

// Turns the blocks of a text into runs of sanitised HTML and remembers each run by its HTML and
// place, so an edit parses and sanitises only the runs it touched. A run is as short as the
// parser allows: raw HTML that opens an element in one block and closes it blocks later (a
// <details> or a centred <div> around paragraphs) makes one run of them all, so the runs laid
// end to end are what rendering and sanitising the whole text gives. `finish` runs on each
// newly made run; what it returns is what is remembered.
export class BlockAssembler {
  // A pass left unfinished leaves its runs to the next.
  private readonly kept = new Generations<Unit>()

  constructor(private readonly finish: (html: string) => string = (html) => html) {}

  // Yields the runs one by one, so that a caller may pause between two. `whole`: the blocks are
  // all of the text's; otherwise they are its first ones, and a run that the parser does not
  // close within them is left for later. `at` starts the pass where another over the same first
  // blocks came to, and follows this one.
  *runs(
    blocks: readonly BlockRecord[],
    whole: boolean,
    at: RunCursor = { index: 0, standards: false },
  ): Generator<string, void> {
    const kept = this.kept
    let standards = at.standards
    for (let i = at.index; i < blocks.length;) {
      let html = ''
      let depth = 0
      let plain = true
      // After each answer that the run goes on, the parser is asked again only once it is twice as long.
      let askAt = 1
      let j = i
      for (; j < blocks.length; j++) {
        const block = blocks[j]
        html += block.html
        depth += block.depth
        plain &&= block.plain
        const last = whole && j === blocks.length - 1
        const length = j - i + 1
        if (!last && (length < askAt || (depth > 0 && length < ASK_ANYWAY))) continue
        const key = runKey(i === 0, standards, last, plain, html)
        let unit = kept.get(key)
        if (!unit && j === i && i > 0 && plain) {
          this.sanitizeAhead(blocks, i, standards, whole)
          unit = kept.get(key)
        }
        unit ??= this.unit(html, i === 0, standards, last || (plain && i > 0))
        kept.set(key, unit)
        if (!unit.closed && !last) {
          askAt = 2 * length
          continue
        }
        if (i === 0) standards = unit.standards
        at.index = j + 1
        at.standards = standards
        yield unit.html
        break
      }
      if (j === blocks.length) return
      i = j + 1
    }
    if (whole) kept.settle()
  }

  forget() {
    this.kept.clear()
  }

  // Sanitises the blocks of marked's own markup from `from` on that are not remembered yet, each
  // a run of its own, in one go.
  private sanitizeAhead(blocks: readonly BlockRecord[], from: number, standards: boolean, whole: boolean) {
    const keys: string[] = []
    const htmls: string[] = []
    let room = SANITIZE_CHARS
    for (let k = from; k < blocks.length && blocks[k].plain && room > 0; k++) {
      const { html } = blocks[k]
      if (!html.startsWith('<')) continue
      const key = runKey(false, standards, whole && k === blocks.length - 1, true, html)
      if (this.kept.has(key) || keys.includes(key)) continue
      keys.push(key)
      htmls.push(html)
      room -= html.length
    }
    const sanitised = htmls.length > 0 ? sanitizeLater(htmls) : null
    sanitised?.forEach((html, n) => this.kept.set(keys[n], { closed: true, standards, html: this.finish(html) }))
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
      if (out.startsWith(LATER_BLOCK))
        return { closed: true, standards, html: this.finish(out.slice(LATER_BLOCK.length)) }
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
  if (!documentPath.includes('/')) return target
  const folder = documentPath.slice(0, documentPath.lastIndexOf('/')).replace(/\/+$/, '')
  const rest = decodeURIComponent(target).replace(/^\/+/, '')
  const kept: string[] = []
  for (const seg of `${folder}/${rest}`.split('/')) {
    if (seg === '..') kept.pop()
    else if (seg !== '' && seg !== '.') kept.push(seg)
  }
  const joined = kept.join('/')
  return documentPath.startsWith('/') ? `/${joined}` : joined
}
