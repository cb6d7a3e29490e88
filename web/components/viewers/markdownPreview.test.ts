// @vitest-environment jsdom
// DOMPurify needs a faithful DOM; under happy-dom it keeps event attributes.
import full from 'highlight.js'
import { setFlagsFromString, getHeapStatistics } from 'node:v8'
import { runInNewContext } from 'node:vm'
import { describe, expect, it, vi } from 'vitest'
import { renderMarkdown } from '../../editor/markdownWhole'
import {
  fenceLabels,
  frameEdits,
  MarkdownPreview,
  PART_CHARS,
  type PreviewEdit,
  type PreviewState,
} from './markdownPreview'
// @ts-expect-error: the generated files are plain modules of the test suites
import { markdownManual } from '../../../tests/e2e/sources.mjs'

function dom(html: string) {
  const div = document.createElement('div')
  div.innerHTML = html
  return div
}

// What the preview showed before its work left the page: the whole text rendered, each code
// block coloured in place by highlight.js with all its languages.
function wholeColoured(text: string): string {
  const root = dom(renderMarkdown(text))
  for (const code of root.querySelectorAll<HTMLElement>('pre code')) {
    try {
      full.highlightElement(code)
    } catch {
      // Left plain, as the preview leaves it.
    }
  }
  return root.innerHTML
}

const applied = (blocks: string[], edits: PreviewEdit[]) => {
  for (const { at, remove, blocks: put } of edits) blocks.splice(at, remove, ...put)
  return blocks
}

// A preview whose frame is a list of blocks taking the edits as the frame's page does, and
// saying it has shown them a moment later. The workers' work runs on the page here.
function framed() {
  const frame: string[] = []
  const parts: PreviewEdit[][] = []
  let state: PreviewState = 'rendering'
  const preview: MarkdownPreview = new MarkdownPreview(
    (edits) => {
      parts.push(edits)
      applied(frame, edits)
      setTimeout(() => preview.shown())
    },
    (now) => (state = now),
  )
  preview.attach()
  const settled = async (want: PreviewState = 'coloured') => {
    for (const start = Date.now(); state !== want; await new Promise((resolve) => setTimeout(resolve, 5)))
      if (Date.now() - start > 120_000) throw new Error(`the preview stayed ${state}`)
    return frame.join('')
  }
  return { preview, frame, parts, settled }
}

describe('the Markdown preview', () => {
  it('gets the rendered text with its code coloured and its heading ids, nothing that runs', async () => {
    const { preview, settled } = framed()
    preview.update(
      '# Hello, World!\n\n```js\nconst x = 1\n```\n\n    plain\n\n<img src="a.png" onerror="x()">\n<script>y()</script>',
    )
    const root = dom(await settled())
    expect(root.querySelector('h1')!.id).toBe('hello-world')
    const [labelled, detected] = root.querySelectorAll('pre code')
    expect(labelled.className).toContain('hljs')
    expect(labelled.querySelector('.hljs-keyword')!.textContent).toBe('const')
    expect(detected.className).toContain('hljs')
    expect(root.querySelector('script, [onerror]')).toBeNull()
    preview.update('no code')
    expect(await settled()).toBe('<p>no code</p>\n')
    preview.dispose()
  })

  // Code labelled with a language, with an alias, with one that does not exist, detected,
  // marked up by hand with a class naming its language or not, holding markup, twice in a block.
  it.each([
    ['```ts\nconst a: number = 1\n```\n'],
    ['```py\ndef f(x):\n    return x\n```\n'],
    ['```nosuchlanguage\nx = 1\n```\n'],
    ['```no-highlight\nx = 1\n```\n'],
    ['```\nSELECT name FROM users WHERE id = 1;\n```\n'],
    ['<pre class="python"><code>print(1)</code></pre>\n'],
    ['<pre><code class="lang-json">{"a": 1}</code></pre>\n'],
    ['<pre><code>a <b>bold</b> word</code></pre>\n'],
    ['<div>\n\n```js\nlet a\n```\n\n```\nplain text\n```\n\n</div>\n'],
  ])('colours %j as highlight.js colours the whole render', async (text) => {
    const { preview, settled } = framed()
    preview.update(text)
    expect(await settled()).toBe(wholeColoured(text))
    preview.dispose()
  })

  it('shows a manual and each edit of it as the whole render, in parts of bounded size', async () => {
    const manual: string = markdownManual(40_000)
    // A fence opener turned into a paragraph turns every later block over; then back; a word;
    // a link definition; a block removed.
    const edits: Array<(text: string) => string> = [
      (t) => t.replace('```python', '``python'),
      (t) => t.replace('``python', '```python'),
      (t) => t.replace('Section 30:', 'Part thirty:'),
      (t) => `${t}\n[ref]: https://r.test\n\nsee [ref]\n`,
      (t) => t.replace(/\n> Note: part 12[^\n]*\n/, '\n'),
    ]
    const { preview, parts, settled } = framed()
    let text = manual
    preview.update(text)
    expect(await settled()).toBe(wholeColoured(text))
    for (const edit of edits) {
      text = edit(text)
      preview.update(text)
      expect(await settled()).toBe(wholeColoured(text))
    }
    for (const edits of parts) {
      const size = edits.reduce((sum, { blocks }) => sum + blocks.reduce((n, b) => n + b.length + 1, 0), 0)
      if (edits.flatMap(({ blocks }) => blocks).length > 1) expect(size).toBeLessThanOrEqual(PART_CHARS + 2000)
    }
    preview.dispose()
  }, 180_000)

  // A clock that runs fast: the lex sends its blocks a few at a time and the page's passes go on
  // from each other, each slice taking one run.
  it('shows a manual whose lex comes in many parts as the whole render', async () => {
    let now = 0
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => (now += 40))
    try {
      const manual: string = `<a href="/x">open\n\n${markdownManual(12_000)}`
      const { preview, parts, settled } = framed()
      preview.update(manual)
      expect(await settled()).toBe(wholeColoured(manual))
      expect(parts.length).toBeGreaterThan(5)
      const edited = manual.replace('```python', '``python')
      preview.update(edited)
      expect(await settled()).toBe(wholeColoured(edited))
      preview.dispose()
    } finally {
      clock.mockRestore()
    }
  }, 180_000)

  // Blocks alike in their HTML: the colours and the frame's edits must tell them apart by place.
  it.each([
    ['650 identical code blocks', '```js\nconst same = 1\n```\n\n'.repeat(650)],
    [
      'identical blocks between others',
      Array.from({ length: 300 }, (_, i) => (i % 3 ? '```py\nx = 1\n```\n\n' : `p ${i}\n\n`)).join(''),
    ],
  ])(
    'colours %s to the end',
    async (_what, text) => {
      const { preview, settled } = framed()
      preview.update(text)
      expect(await settled()).toBe(wholeColoured(text))
      preview.dispose()
    },
    60_000,
  )

  // While a long lex streams, the frame shows the text's first blocks as they come and keeps the
  // rest of what it showed: at no part is a block missing that the frame had or the text begins with.
  it('keeps every block in the frame while a long lex streams in', async () => {
    let now = 0
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => (now += 40))
    try {
      const manual: string = markdownManual(12_000)
      const { preview, frame, parts, settled } = framed()
      const snapshots: string[][] = []
      const show = (preview as unknown as { show: (edits: PreviewEdit[]) => void }).show
      Object.assign(preview, {
        show: (edits: PreviewEdit[]) => {
          show(edits)
          snapshots.push([...frame])
        },
      })
      const text = (blocks: string[]) => dom(blocks.join('')).textContent ?? ''
      preview.update(manual)
      await settled()
      const first = text(frame)
      const opening = snapshots.splice(0)
      expect(opening.length).toBeGreaterThan(5)
      opening.forEach((blocks, i) => {
        expect(first.startsWith(text(blocks))).toBe(true)
        if (i > 0) expect(blocks.length).toBeGreaterThanOrEqual(opening[i - 1].length)
      })
      const before = frame.length
      const edited = manual.replace('Section 2:', 'Part two:')
      preview.update(edited)
      expect(await settled()).toBe(wholeColoured(edited))
      expect(parts.length).toBeGreaterThan(opening.length)
      for (const blocks of snapshots) expect(blocks.length).toBeGreaterThanOrEqual(Math.min(before, frame.length))
      preview.dispose()
    } finally {
      clock.mockRestore()
    }
    // A long lex, twice: its bound is for a machine whose every core is busy twice over.
  }, 300_000)

  // Whatever still holds a closed view's preview (a frame's last message, a callback the engine
  // keeps a while) holds no more of its text: what it remembered goes with dispose.
  it('lets go of the text, its blocks and colours once disposed', async () => {
    setFlagsFromString('--expose-gc')
    const gc = runInNewContext('gc') as () => void
    const used = () => {
      for (let i = 0; i < 3; i++) gc()
      return getHeapStatistics().used_heap_size
    }
    const { preview, frame, parts, settled } = framed()
    const text: string = markdownManual(300_000)
    preview.update(text)
    await settled()
    frame.length = 0
    parts.length = 0
    const held = used()
    preview.dispose()
    expect(held - used()).toBeGreaterThan(2 * text.length)
  }, 120_000)

  it('shows the latest text when texts come faster than the preview follows', async () => {
    const { preview, settled } = framed()
    const manual: string = markdownManual(20_000)
    preview.update(manual)
    preview.update(manual.replace('Section 3:', 'Third:'))
    await new Promise((resolve) => setTimeout(resolve, 20))
    preview.update(manual.replace('```bash', '`bash'))
    expect(await settled()).toBe(wholeColoured(manual.replace('```bash', '`bash')))
    preview.dispose()
  })
})

describe('edits of the frame', () => {
  const until = (old: string[], next: string[], room: number) => {
    const frame = [...old]
    const sizes: number[] = []
    for (let edits = frameEdits(frame, next, room); edits.length > 0; edits = frameEdits(frame, next, room)) {
      applied(frame, edits)
      sizes.push(edits.reduce((sum, { blocks }) => sum + blocks.join('').length, 0))
    }
    return { frame, sizes }
  }

  it.each([
    ['one block changed', ['a', 'b', 'c'], ['a', 'B', 'c'], [{ at: 1, remove: 1, blocks: ['B'] }]],
    [
      'two apart',
      ['a', 'b', 'c', 'd'],
      ['A', 'b', 'c', 'D'],
      [
        { at: 0, remove: 1, blocks: ['A'] },
        { at: 3, remove: 1, blocks: ['D'] },
      ],
    ],
    ['inserted', ['a', 'c'], ['a', 'b', 'c'], [{ at: 1, remove: 0, blocks: ['b'] }]],
    ['removed', ['a', 'b', 'c'], ['a', 'c'], [{ at: 1, remove: 1, blocks: [] }]],
    ['into an empty frame', [], ['a', 'b'], [{ at: 0, remove: 0, blocks: ['a', 'b'] }]],
    ['the same twice', ['a', 'a'], ['a', 'a', 'a'], [{ at: 2, remove: 0, blocks: ['a'] }]],
    ['nothing', ['a'], ['a'], []],
  ])('%s', (_what, old, next, edits) => {
    expect(frameEdits(old, next)).toEqual(edits)
  })

  it.each([
    ['an empty frame filled', [], Array.from({ length: 50 }, (_, i) => `block ${i} `.repeat(10))],
    [
      'every block replaced, fewer',
      Array.from({ length: 40 }, (_, i) => `old ${i} `.repeat(10)),
      Array.from({ length: 25 }, (_, i) => `new ${i} `.repeat(10)),
    ],
    [
      'every block replaced, more',
      Array.from({ length: 25 }, (_, i) => `old ${i} `.repeat(10)),
      Array.from({ length: 40 }, (_, i) => `new ${i} `.repeat(10)),
    ],
    [
      'every other block',
      Array.from({ length: 40 }, (_, i) => `${i} `.repeat(30)),
      Array.from({ length: 40 }, (_, i) => (i % 2 ? `${i} `.repeat(30) : `new ${i}`.repeat(12))),
    ],
  ])('%s: part by part to the same blocks', (_what, old, next) => {
    const { frame, sizes } = until(old, next, 500)
    expect(frame).toEqual(next)
    // Each part holds what fits, and one block more at most.
    expect(sizes.length).toBeGreaterThan(1)
    for (const size of sizes) expect(size).toBeLessThan(500 + Math.max(...next.map((b) => b.length)))
  })
})

describe('the languages a preview loads ahead', () => {
  it.each([
    [
      'fences of either kind, the first word of the info',
      '```ts\na\n```\n\n~~~ Python extra\nb\n~~~\n',
      ['ts', 'Python'],
    ],
    ['each label once', '```js\n```\n```js\n```\n', ['js']],
    ['no label, an indented block, inline code', '```\nx\n```\n\n    ```rust\n\n``` `c` ```\n', []],
  ])('reads %s', (_, text, labels) => {
    expect(fenceLabels(text)).toEqual(labels)
  })
})
