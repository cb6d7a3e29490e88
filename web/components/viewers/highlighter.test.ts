import { readFileSync } from 'node:fs'
import path from 'node:path'
import full from 'highlight.js'
import { describe, expect, it } from 'vitest'
import { answerColours, colourCode, type CodeBlock } from './codeColours'
import { Highlighter } from './highlighter'

// The languages the packaged full build registers, read from its own index.
const fullSet = [
  // The suites run from the project's folder.
  ...readFileSync(path.resolve('node_modules/highlight.js/lib/index.js'), 'utf8').matchAll(
    /registerLanguage\('([^']+)'/g,
  ),
].map((m) => m[1])

const block = (text: string, codeClass: string, preClass = ''): CodeBlock => ({
  text,
  codeClass,
  preClass,
  children: 0,
})

const html = '<div id="a">x</div>\n<script>let y = 1 + f("s")</script>\n<style>p { color: red }</style>'
const httpJson = 'HTTP/1.1 200 OK\nContent-Type: application/json\n\n{"a": [1, true, null]}'
// Blocks whose colouring depends on what else is loaded: the grammars they embed, an alias two
// languages claim ("ls": the full set gives it to LiveScript), labels in any case, classes
// without a label, no language at all (detection tries them all, in the full set's order; an
// HTTP message's body is detected too). Whether the block has every language loaded.
const cases: Array<[string, CodeBlock, boolean]> = [
  ['a labelled block', block('fn main() { let x = 1; }', 'language-rust'), false],
  ['a label in capitals', block('fn main() { let x = 1; }', 'language-RUST'), false],
  ['an alias', block('const a: number = 1', 'language-ts'), false],
  ['HTML with script and style inside', block(html, 'language-html'), false],
  ['an HTTP message with a JSON body', block(httpJson, 'language-http'), true],
  ['Markdown with a fenced block', block('# T\n\n```js\nlet a = 1\n```\n', 'language-md'), false],
  ['an alias two languages claim', block('x = -> 1\nif a then b', 'language-ls'), false],
  ['a language named by a bare class', block('select 1 from t', 'sql hljs'), false],
  ['a label on the pre', block('print("a")', '', 'lang-python'), false],
  ['an unknown label', block('print("a")', 'language-nonesuch'), false],
  ['colouring turned off', block('print("a")', 'nohighlight'), false],
  ['no language: detected', block('#include <stdio.h>\nint main(void) { printf("%d", 1); return 0; }', ''), true],
  [
    'an HTTP message without a type: its body detected',
    block('GET / HTTP/1.1\nHost: a\n\n<p>hi</p>', 'language-http'),
    true,
  ],
]

describe('the Markdown preview highlighter', () => {
  it('knows every language of the full set, under the same names and aliases', async () => {
    expect(fullSet.length).toBeGreaterThan(180)
    const hljs = await new Highlighter().load(fullSet)
    expect(hljs.listLanguages()).toEqual(fullSet)
    for (const alias of ['js', 'ts', 'sh', 'py', 'yml', 'html', 'c++', 'rs', 'ls', 'ml'])
      expect(hljs.getLanguage(alias)?.name, alias).toBe(full.getLanguage(alias)?.name)
  })

  it.each(cases)('colours %s as the full set does, loading only what it needs', async (_, code, all) => {
    const alone = new Highlighter()
    const { colourings } = await answerColours({ id: 1, blocks: [code] }, alone)
    const expected = colourCode(code, full)
    expect(colourings[0]).toEqual(expected)
    const loaded = alone.hljs.listLanguages().length
    if (all) expect(loaded).toBe(fullSet.length)
    else expect(loaded).toBeLessThan(10)
  })

  // What came in first must not change the answer: an alias goes to the language the full set
  // gives it, and a tie in detection to the language the full set tries first ("a = 1" scores as
  // much in INI as in ABNF).
  it.each([
    ['an alias two languages claim', ['livescript', 'lasso'], block('x = -> 1\nif a then b', 'language-ls')],
    ['a tie in detection', ['ini'], block('a = 1', '')],
  ])('colours %s as the full set does whichever languages loaded first', async (_, first, code) => {
    const earlier = new Highlighter()
    for (const name of first) await earlier.load([name])
    expect((await answerColours({ id: 2, blocks: [code] }, earlier)).colourings[0]).toEqual(colourCode(code, full))
  })

  it('loads and compiles the languages of fence labels ahead, and nothing for a label it does not know', async () => {
    const ahead = new Highlighter()
    await answerColours({ id: 0, blocks: [], warm: ['rust', 'C++', '{.weird}', 'nonesuch'] }, ahead)
    // A class "language-C++" reads as C, so the label does too.
    expect(ahead.hljs.listLanguages().sort()).toEqual(['c', 'rust'])
    // Compiled before their first block: the library marks a grammar it has compiled.
    const compiled = (name: string) =>
      (ahead.hljs.getLanguage(name) as { isCompiled?: boolean } | undefined)?.isCompiled
    expect([compiled('c'), compiled('rust')]).toEqual([true, true])
  })
})
