// @vitest-environment jsdom
// DOMPurify needs a faithful DOM; under happy-dom it keeps event attributes.
import { describe, expect, it, vi } from 'vitest'
import { Lexer, Marked, type TokensList } from 'marked'
import { BlockAssembler, resolveLinkTarget, REFUSED_TARGET } from './markdown'
import { BlockRenderer, renderMarkdown } from './markdownWhole'
import { BlockPieces, IncrementalLexer, slugify } from './markdownBlocks'
import type { BlockRecord } from './markdownRecords'
// @ts-expect-error: the generated files are plain modules of the test suites
import { markdownManual } from '../../tests/e2e/sources.mjs'

function dom(html: string) {
  const div = document.createElement('div')
  div.innerHTML = html
  return div
}

describe('Markdown rendering', () => {
  it.each([
    ['# Hello, World!', 'hello-world'],
    ['## 中文 标题', '中文-标题'],
    ['### a -- b', 'a-b'],
    ['# !!!', null],
  ])('heading %j gets id %j', (source, id) => {
    const h = dom(renderMarkdown(source)).querySelector('h1, h2, h3')!
    expect(h).not.toBeNull()
    expect(h.getAttribute('id')).toBe(id)
  })

  it('keeps single line breaks, tables, code blocks, images and links', () => {
    const root = dom(
      renderMarkdown(
        'one\ntwo\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```js\nx()\n```\n\n![p](img/a.png) [l](https://x.test)',
      ),
    )
    expect(root.querySelector('p')!.innerHTML).toMatch(/one<br>\s*two/)
    expect(root.querySelectorAll('td').length).toBe(2)
    expect(root.querySelector('pre code.language-js')!.textContent).toBe('x()\n')
    expect(root.querySelector('img')!.getAttribute('src')).toBe('img/a.png')
    expect(root.querySelector('a')!.getAttribute('href')).toBe('https://x.test')
  })

  it('removes scripts, event handlers and script links', () => {
    const html = renderMarkdown(
      '<script>alert(1)</script>\n\n<img src="x.png" onerror="alert(2)">\n\n<a href="javascript:alert(3)">x</a>\n\n<p onclick="y()">p</p>',
    )
    const root = dom(html)
    expect(root.querySelector('script')).toBeNull()
    expect(html).not.toMatch(/onerror|onclick|javascript:/i)
    expect(root.querySelector('img')!.getAttribute('src')).toBe('x.png')
  })

  it.each([
    ['# A\n\npara [x][r] and *b*\n\n[r]: https://a.test\n\n- a\n- b\n\n```js\nx()\n```\n\n| a |\n|---|\n| 1 |'],
    ['one\ntwo\n\n> quote\n\n1. x\n2. y\n\n    indented code\n\n---\n\n<p onclick="y()">p</p>'],
    [''],
    // Raw HTML around blocks, as at the top of many READMEs.
    ['<details><summary>More</summary>\n\nHidden paragraph\n\n</details>\n'],
    ['<div align="center">\n  <img src="logo.png">\n\n  [Site](https://x.test)\n</div>\n\nafter'],
    // An <a> left open keeps bare addresses in later blocks from becoming links.
    ['<a href="/x">open\n\nsee https://y.test\n\n</a> and https://z.test'],
  ])('renders %j block by block as it renders the whole', (source) => {
    expect(new BlockRenderer().render(source).join('')).toBe(renderMarkdown(source))
  })

  // Blocks of marked's own markup skip the sanitiser when it would leave them as they are; each
  // of these holds a value it drops, trims or keeps, after a first block that it always sees.
  it.each([
    ['[x](javascript:alert(1))'],
    ['[x](JavaScript:alert(1)) and [y](vbscript:x) and [z](foo:bar)'],
    ['[x](java&#9;script:alert(1))'],
    ['![i](data:image/png;base64,AAAA) [d](data:text/html,x)'],
    ['[x](HTTP://a.test) [m](mailto:a@b.test) [t](tel:123) [r](../up/x.md) [q](?a=b:c) [h](#top)'],
    ['# Title\n\n## cookie\n\n### forms\n\n#### Action\n\n##### submit\n\n###### an ordinary heading'],
    ['[x](/a "t --> u") ![a](x.png "]>") [s](/b "/>")'],
    ['[x](/a " spaced ") ![ lead](x.png)'],
    ['- [x] done\n- [ ] todo\n\n| a | b |\n|:-:|--:|\n| 1 | 2 |\n\n3. x\n4. y\n\n```py x\nq\n```\n\n~~d~~ `c`'],
    ['https://auto.test www.x.test a@b.test'],
  ])("sanitises marked's own markup %j as the whole render does", (source) => {
    const text = `intro\n\n${source}\n`
    expect(new BlockRenderer().render(text).join('')).toBe(renderMarkdown(text))
  })

  it('renders again only the blocks an edit touched, and those a changed link definition changes', () => {
    const rendered: string[] = []
    const renderer = new BlockRenderer((html) => (rendered.push(html), html))
    const text = '# Title\n\nfirst [l][r]\n\nsecond\n\n[r]: https://a.test'
    renderer.render(text)
    rendered.length = 0
    const edited = text.replace('second', 'second, edited')
    const blocks = renderer.render(edited)
    expect(rendered).toEqual(['<p>second, edited</p>\n'])
    expect(blocks.join('')).toContain('href="https://a.test"')
    rendered.length = 0
    expect(renderer.render(edited.replace('https://a.test', 'https://b.test')).join('')).toContain(
      'href="https://b.test"',
    )
    expect(rendered).toEqual(['<p>first <a href="https://b.test">l</a></p>\n'])
  })

  it('slugs alone', () => {
    expect(slugify('  Mixed  CASE -- and_underscore ')).toBe('mixed-case-andunderscore')
  })
})

// Every construct whose extent depends on what follows it: lists and code across blank lines,
// fences and comments that stay open, lazy lines, tables, reference definitions and their uses.
const TRICKY =
  '# Title\n\npara one\nline two\n\n- a\n- b\n\n  more b\n\n1. x\n\n   y\n\n```js\ncode\n\nmore\n```\n\n' +
  '> q\n> r\n\nlazy\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n[r]: https://a.test "t"\n\nuse [r] here\n\n' +
  '<!-- c\n\nd -->\n\n    indented\n\n    again\n\nSetext\n===\n\n<div>\nx\n</div>\n\nend'
const SNIPPETS = [
  'a',
  '\n',
  '\n\n',
  '```',
  '```\n',
  '- ',
  '  ',
  '    ',
  '> ',
  '<!--',
  '-->',
  '[r]: /x\n',
  '---\n',
  '=',
  '|',
  '*',
  '1. ',
  '<div>',
  '\t',
  '~~~\n',
]

const plain = (tokens: TokensList) => JSON.stringify([[...tokens], tokens.links])

describe('lexing again around an edit', () => {
  it('lexes a text as marked does', () => {
    const marked = new Marked({ gfm: true, breaks: true })
    expect(plain(new IncrementalLexer().lex(TRICKY))).toBe(plain(marked.lexer(TRICKY)))
  })

  // Setext headings and what keeps a line from being one; blocks that end on the underline's
  // kind of line; a manual of every kind of block.
  it.each([
    ['a\n---\n\nb\n===\n'],
    ['a\nb\n  ===  \nc\n'],
    ['a\n    ===\n'],
    ['a\n\n---\n'],
    ['- a\n---\n'],
    ['> a\n---\n'],
    ['```\nx\n```\n===\n'],
    ['| a |\n|---|\n| 1 |\n---\n'],
    ['<div>\nx\n</div>\n---\n'],
    ['a\n\u2028b\n---\n'],
    ['* * *\n- - -\n\n- x\n  - y\n---\n'],
    [TRICKY],
    [markdownManual(30_000)],
  ])('lexes %j as marked does', (text) => {
    const marked = new Marked({ gfm: true, breaks: true })
    expect(plain(new IncrementalLexer().lex(text))).toBe(plain(marked.lexer(text)))
  })

  it('gives after each of a run of edits what lexing the text afresh gives', async () => {
    let seed = 7
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648
    const lexer = new IncrementalLexer()
    let text = TRICKY
    lexer.lex(text)
    for (let step = 0; step < 1500; step++) {
      const at = Math.floor(random() * (text.length + 1))
      if (random() < 0.35)
        text = text.slice(0, at) + text.slice(at + 1 + Math.floor(random() * (random() < 0.1 ? 60 : 3)))
      else text = text.slice(0, at) + SNIPPETS[Math.floor(random() * SNIPPETS.length)] + text.slice(at)
      if (text.length > 3 * TRICKY.length) text = TRICKY
      const got = plain(lexer.lex(text))
      if (got !== plain(new IncrementalLexer().lex(text))) expect({ step, text, got }).toBe('lexed as afresh')
      // The worker answers its runner now and then (see the random edits below).
      if (step % 100 === 99) await new Promise((resolve) => setTimeout(resolve))
    }
  })

  it('lexes only the stretch around a key typed at the end of a long text', () => {
    const lexer = new IncrementalLexer()
    let text = TRICKY.repeat(20)
    lexer.lex(text)
    const blocks = vi.spyOn(Lexer.prototype, 'blockTokens')
    text += 'x'
    lexer.lex(text)
    // The raw block before it holds the blank line, so lexing restarts at that block.
    expect(blocks.mock.calls[0][0]).toBe('<div>\nx\n</div>\n\nendx')
    text = text.replace('use [r] here', 'use [r] there')
    lexer.lex(text)
    expect(blocks.mock.calls.at(-1)![0].length).toBeLessThan(200)
  })
})

describe('an <a> left open before the blocks lexed again', () => {
  // The tag opened in the first block is never closed: no bare address after it becomes a link.
  const OPEN = '<a href="/x">open\n\nsee https://y.test\n\n- item https://v.test\n\nmore https://w.test\n'
  it.each([
    ['a word in the last block', 'more', 'MORE'],
    ['an address in a list', 'item https://v.test', 'item https://u.test'],
    ['a new block at the end', 'https://w.test\n', 'https://w.test\n\nlast https://t.test\n'],
  ])('%s: lexes and renders as afresh', (_what, from, to) => {
    const lexer = new IncrementalLexer()
    const renderer = new BlockRenderer()
    lexer.lex(OPEN)
    renderer.render(OPEN)
    const edited = OPEN.replace(from, to)
    const blocks = vi.spyOn(Lexer.prototype, 'blockTokens')
    const got = plain(lexer.lex(edited))
    // Only the edited stretch is lexed again, after the blocks where the tag was opened.
    expect(blocks.mock.calls[0][0]).not.toContain('open')
    blocks.mockRestore()
    expect(got).toBe(plain(new IncrementalLexer().lex(edited)))
    expect(renderer.render(edited).join('')).toBe(renderMarkdown(edited))
    expect(renderMarkdown(edited)).not.toMatch(/href="https:/)
  })

  // The edit opens or closes the tag: the blocks after it, lexed before with the other state,
  // are lexed again.
  const SHUT = 'first\n\nsee https://y.test\n\n- item https://v.test\n\nmore https://w.test\n'
  it.each([
    ['opened', SHUT, SHUT.replace('first', '<a href="/x">first'), 0],
    ['closed', OPEN, OPEN.replace('open', 'open</a>'), 3],
  ])('an <a> %s by the edit: the blocks after it render as afresh', (_what, text, edited, links) => {
    const lexer = new IncrementalLexer()
    const renderer = new BlockRenderer()
    lexer.lex(text)
    renderer.render(text)
    expect(plain(lexer.lex(edited))).toBe(plain(new IncrementalLexer().lex(edited)))
    expect(renderer.render(edited).join('')).toBe(renderMarkdown(edited))
    expect(renderMarkdown(edited).match(/href="https:/g)?.length ?? 0).toBe(links)
  })
})

describe('the blocks of a long lex as it goes', () => {
  // Every look at the clock finds the step's time gone by, so each block lexed is told.
  const everyBlock = () => {
    let now = 0
    return vi.spyOn(performance, 'now').mockImplementation(() => (now += 1000))
  }
  const manual = markdownManual(20_000)
  const OPEN = `<a href="/x">open\n\n${manual}\n\nsee https://y.test\n`

  it.each([
    ['a first lex', '', manual],
    ['a first lex with an <a> left open', '', OPEN],
    ['a fence opener near the top turned into a paragraph', manual, manual.replace('```', '``')],
    ['a link definition added at the end', manual, `${manual}\n[x]: https://x.test\n`],
  ])('%s: each look is the start of the whole answer, as lexing afresh gives it', (_what, before, text) => {
    const pieces = new BlockPieces()
    if (before) pieces.update(before)
    const looks: Array<readonly BlockRecord[]> = []
    const clock = everyBlock()
    const records = pieces.update(text, (soFar) => looks.push([...soFar]))
    clock.mockRestore()
    expect(records.map((r) => r.html)).toEqual(new BlockPieces().update(text).map((r) => r.html))
    if (!before || text.length - before.length < 100) expect(looks.length).toBeGreaterThan(10)
    for (const look of looks) expect(look).toEqual(records.slice(0, look.length))
    for (const [i, look] of looks.entries()) look.forEach((record, n) => expect(record).toBe(records[n]), i)
  })
})

describe('a pass that goes on from another', () => {
  // A doctype first puts the later blocks in standards mode; raw HTML opened in one block and
  // closed blocks later makes one run of them, which a cut inside it leaves for the next pass.
  it.each([
    ['a manual', markdownManual(12_000)],
    ['a doctype first', `<!DOCTYPE html>\n\n${markdownManual(6_000)}\n\n<p>text<table><tr><td>x</td></tr></table>\n`],
    ['a <details> across blocks', `intro\n\n<details>\n\n${markdownManual(4_000)}\n\n</details>\n\nafter\n`],
  ])('%s: the runs of passes over ever more blocks are those of one pass over all', (_what, text) => {
    const blocks = new BlockPieces().update(text)
    const whole = [...new BlockAssembler().runs(blocks, true)]
    const assembler = new BlockAssembler()
    const at = { index: 0, standards: false }
    const runs: string[] = []
    for (let end = 3; end < blocks.length; end += 7) runs.push(...assembler.runs(blocks.slice(0, end), false, at))
    runs.push(...assembler.runs(blocks, true, at))
    expect(runs).toEqual(whole)
  })
})

describe('link targets', () => {
  it.each([
    ['img/a.png', '/docs/readme.md', '/docs/img/a.png'],
    ['../b.md', '/docs/sub/readme.md', '/docs/b.md'],
    ['/x.md', '/docs/readme.md', '/docs/x.md'],
    ['img/a.png', '/docs/back\\slash/readme.md', '/docs/back\\slash/img/a.png'],
    ['https://e.test/a', '/docs/readme.md', 'https://e.test/a'],
    ['//host/a', '/home/u/r.md', '//host/a'],
    ['sub/a%20b.md', '/home/u/r.md', '/home/u/sub/a b.md'],
    ['a.md', 'readme.md', 'a.md'],
  ])('%s against %s', (target, doc, expected) => {
    expect(resolveLinkTarget(target, doc)).toBe(expected)
  })

  it('throws on a malformed escape so nothing opens', () => {
    expect(() => resolveLinkTarget('a%zz.md', '/d/r.md')).toThrow()
  })

  it.each(['javascript:x', 'JavaScript:x', 'VBSCRIPT:x', 'data:text/html,x'])('refuses %s', (t) => {
    expect(REFUSED_TARGET.test(t)).toBe(true)
  })
})

// README-style texts: raw HTML around Markdown (a centred header, collapsed sections, a table),
// nested lists, tables, code fences and reference definitions.
const READMES = [
  '<div align="center">\n  <img src="logo.png">\n\n  # Project\n\n  [Docs](https://d.test) · [Chat][chat]\n</div>\n\n' +
    '- one\n  - nested *a*\n- two\n\n[chat]: https://c.test\n',
  '<details><summary>More</summary>\n\nHidden **text**\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n</details>\n\n' +
    '1. x\n\n   ```js\n   y()\n   ```\n\n2. z\n',
  '<p align="center">\n<b>bold\n\nstill</b>\n</p>\n\n> quote <em>open\n\nafter</em> see [ref]\n\n[ref]: /r "T"\n',
  '<table>\n<tr><td>\n\ncell *md*\n\n</td></tr>\n</table>\n\n<!-- note\n\nstill -->\n\n<div>\n<div>\n\ninner\n\n</div>\n</div>\n',
]
// What README edits put in and what they break: wrappers opened or closed alone, formatting left
// open, comments, forms, tables, raw text, and constructs the parser treats apart at the start.
const EDITS = [
  '<details>',
  '</details>',
  '<summary>s</summary>',
  '<div align="center">',
  '</div>',
  '<p>',
  '</p>',
  '<b>',
  '</b>',
  '<i>x',
  '<!--',
  '-->',
  '<table>',
  '<td>',
  '</table>',
  '<form>',
  '</form>',
  '<pre>',
  '<textarea>',
  '</textarea>',
  '</body>',
  '<body>',
  '<!DOCTYPE html>',
  '<frameset>',
  '<style>',
  '<select>',
  '<svg>',
  '<a href="/x">',
  '\n',
  '\n\n',
  '```\n',
  '- ',
  '  ',
  '    ',
  '> ',
  '| a |\n|---|\n',
  '[ref]: /other\n',
  '# ',
  'word ',
  '*',
  '<',
  '>',
  '"',
]

describe('rendering block by block after edits', () => {
  // Long and all on the page: it lets the worker answer its runner between renders, or on a busy
  // machine the runner's own calls time out while it runs.
  it('gives after each run of thousands of random edits what rendering the whole text gives', async () => {
    let seed = 11
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648
    for (const readme of READMES) {
      const renderer = new BlockRenderer()
      let text = readme
      for (let step = 0; step < 160; step++) {
        // One to five edits between renders, as keys typed between two renders of the preview.
        for (let edit = Math.floor(random() * 5); edit >= 0; edit--) {
          const at = Math.floor(random() * (text.length + 1))
          if (random() < 0.3) text = text.slice(0, at) + text.slice(at + 1 + Math.floor(random() * 6))
          else text = text.slice(0, at) + EDITS[Math.floor(random() * EDITS.length)] + text.slice(at)
          if (text.length > 1.5 * readme.length) text = readme
        }
        const got = renderer.render(text).join('')
        if (got !== renderMarkdown(text)) expect({ step, text, got }).toEqual({ step, text, got: renderMarkdown(text) })
        await new Promise((resolve) => setTimeout(resolve))
      }
    }
  })
})
