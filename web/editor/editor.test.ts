import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { EditorState, type Extension } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { languageEntry, languageExtension, languageSupport } from './languages'
import { parseAhead, TYPING_PAUSE_MS } from './parseAhead'
import { language, syntaxTreeAvailable } from '@codemirror/language'
import { AutoSaveTimer } from './autoSave'
import { buildRows, lineAtY, viewportBox, LineKind } from './minimap'
import { detectFormat, fromEditorDoc, textChanges, textLength, toEditorText } from './textFormat'
import { toggleCommentSpec } from './comments'
import { deleteLine, duplicateLines, moveLineDown, moveLineUp } from './lineCommands'
import { editorFontSize, editorPreferences } from './preferences'

describe('language table', () => {
  it.each([
    ['js', 'javascript'],
    ['MJS', 'javascript'],
    ['cjs', 'javascript'],
    ['jsx', 'jsx'],
    ['ts', 'typescript'],
    ['tsx', 'tsx'],
    ['vue', 'vue'],
    ['html', 'xml'],
    ['htm', 'xml'],
    ['css', 'css'],
    ['scss', 'css'],
    ['less', 'css'],
    ['py', 'python'],
    ['java', 'java'],
    ['go', 'go'],
    ['rs', 'rust'],
    ['sql', 'sql'],
    ['md', 'markdown'],
    ['markdown', 'markdown'],
    ['json', 'json'],
    ['xml', 'xml'],
    ['yaml', 'yaml'],
    ['yml', 'yaml'],
    ['toml', 'toml'],
    ['sh', 'shell'],
    ['bash', 'shell'],
    ['ps1', 'powershell'],
    ['ini', 'ini'],
    ['dockerfile', 'dockerfile'],
    ['txt', null],
    ['plaintext', null],
    ['', null],
  ])('%s -> %s', async (key, name) => {
    expect(languageEntry(key)?.name ?? null).toBe(name)
    const support = await languageSupport(key)
    if (name === null) expect(support).toBeNull()
    // Every listed support builds into a working state.
    else expect(() => EditorState.create({ doc: 'x', extensions: support! })).not.toThrow()
  })
})

// The settings store the size as typed; the editor draws only what the settings page offers.
describe('font size from the settings', () => {
  it.each([
    { stored: 18, size: 18 },
    { stored: 12.5, size: 12.5 },
    { stored: 100, size: 72 },
    { stored: 0, size: 8 },
    { stored: '18', size: 14 },
    { stored: Number.NaN, size: 14 },
    { stored: undefined, size: 14 },
  ])('$stored draws at $size px', ({ stored, size }) => {
    expect(editorFontSize(stored)).toBe(size)
  })
})

describe('auto-save', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('saves once after a quiet interval, restarted by each change', () => {
    const save = vi.fn()
    const timer = new AutoSaveTimer(save)
    timer.arm(60)
    vi.advanceTimersByTime(30_000)
    timer.arm(60)
    vi.advanceTimersByTime(30_000)
    timer.arm(60)
    vi.advanceTimersByTime(59_999)
    expect(save).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(save).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(600_000)
    expect(save).toHaveBeenCalledTimes(1)
  })

  it.each([[0], [-5], [undefined], [null]])('interval %s turns it off', (interval) => {
    const save = vi.fn()
    new AutoSaveTimer(save).arm(interval)
    vi.advanceTimersByTime(3_600_000)
    expect(save).not.toHaveBeenCalled()
  })

  it('cancel drops a pending save; flush saves only when one is pending', () => {
    const save = vi.fn()
    const timer = new AutoSaveTimer(save)
    timer.arm(5)
    timer.cancel()
    vi.advanceTimersByTime(10_000)
    timer.flush()
    expect(save).not.toHaveBeenCalled()
    timer.arm(5)
    timer.flush()
    expect(save).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(10_000)
    expect(save).toHaveBeenCalledTimes(1)
  })
})

describe('minimap model', () => {
  it('gives one row per line at 2 px and the greater kind where lines share a row', () => {
    const rows = buildRows(['# Title', '', 'text here', '```'], 120, 100, 'md')!
    expect(rows.lineHeight).toBe(2)
    expect([...rows.kinds]).toEqual([
      LineKind.Heading,
      LineKind.Heading,
      0,
      0,
      LineKind.Code,
      LineKind.Code,
      LineKind.Comment,
      LineKind.Comment,
    ])
    // The longest line fills the usable width (W - 4).
    expect(rows.lengths[4]).toBe(116)

    const dense = buildRows(['// c', 'code();', 'x', '// d'], 120, 2, 'js')!
    expect(dense.lineHeight).toBe(0.5)
    expect(dense.kinds.length).toBe(2)
    expect([...dense.kinds]).toEqual([LineKind.Code, LineKind.Code])
    expect(dense.lengths[0]).toBe(116)
  })

  it('treats # as a comment outside Markdown and draws nothing without lines or size', () => {
    expect([...buildRows(['# shell'], 120, 10, 'sh')!.kinds].slice(0, 2)).toEqual([LineKind.Comment, LineKind.Comment])
    expect(buildRows([], 120, 10, 'js')).toBeNull()
    expect(buildRows(['a'], 0, 10, 'js')).toBeNull()
  })

  it.each([
    // first, last, lines, height -> top, height
    [1, 10, 100, 400, 0, 20],
    [50, 50, 100, 400, 98, 8],
    [100, 100, 100, 100, 92, 8],
    [1, 1000, 100, 400, 0, 400],
    [20, 10, 100, 400, 38, 8],
  ])('box for lines %i..%i of %i at height %i', (first, last, n, h, top, height) => {
    expect(viewportBox(first, last, n, h)).toEqual({ top, height })
  })

  it.each([
    [0, 100, 400, 1],
    [3.9, 100, 400, 2],
    [1000, 100, 400, 100],
    [-5, 100, 400, 1],
    [199, 1000, 200, 996],
  ])('y %d over %i lines at height %i is line %i', (y, n, h, line) => {
    expect(lineAtY(y, n, h)).toBe(line)
  })
})

describe('line endings and byte-order mark', () => {
  it.each([
    ['a\r\nb\r\n', { bom: false, eol: '\r\n' }],
    ['\uFEFFa\nb', { bom: true, eol: '\n' }],
    ['a\rb', { bom: false, eol: '\r' }],
    ['one line', { bom: false, eol: '\n' }],
  ])('%j round-trips through the editor', (text, format) => {
    expect(detectFormat(text)).toEqual(format)
    const shown = toEditorText(text)
    expect(shown).not.toMatch(/\r|\uFEFF/)
    expect(fromEditorDoc(EditorState.create({ doc: shown }).doc, detectFormat(text))).toBe(text)
  })

  // Pieces of the document are joined once and reused: edits anywhere in a large document, in
  // each line-break style, still give the whole text.
  it.each(['\n', '\r\n', '\r'] as const)('edits of a large document keep the whole text exact (%j)', (eol) => {
    const lines = Array.from({ length: 5000 }, (_, i) => `line ${i}`)
    let state = EditorState.create({ doc: lines.join('\n') })
    const format = { bom: true, eol }
    expect(fromEditorDoc(state.doc, format)).toBe('\uFEFF' + lines.join(eol))
    for (const [at, insert] of [
      [0, 'start '],
      [2500, 'middle\n'],
      [4999, ' end'],
      [1, ''],
    ] as const) {
      const from = state.doc.line(at + 1).from
      state = state.update({ changes: { from, to: insert ? from : from + 3, insert } }).state
      expect(fromEditorDoc(state.doc, format)).toBe('\uFEFF' + state.doc.toString().split('\n').join(eol))
    }
  })
})

// The host's copy of an unsaved text takes each edit as replacements of the saved form of the
// text: applied in order to the text before, they give the text after, in every line-break style.
describe('an edit as changes of the saved text', () => {
  const apply = (text: string, changes: [number, number, string][]) =>
    changes.reduce((t, [from, removed, insert]) => t.slice(0, from) + insert + t.slice(from + removed), text)
  it.each([
    ['typing at the end', [{ from: 11, insert: 'x' }]],
    ['a new line in the middle', [{ from: 4, insert: '\n' }]],
    ['lines joined', [{ from: 3, to: 8 }]],
    [
      'two places at once (several cursors)',
      [
        { from: 0, insert: '// ' },
        { from: 4, to: 5, insert: 'X\nY' },
        { from: 11, insert: '\n\n' },
      ],
    ],
    ['everything replaced', [{ from: 0, to: 11, insert: 'new\ntext' }]],
  ])('%s', (_name, spec) => {
    for (const format of [
      { bom: false, eol: '\n' },
      { bom: true, eol: '\r\n' },
      { bom: false, eol: '\r' },
    ] as const) {
      const before = EditorState.create({ doc: 'one\ntwo\nthr' })
      const tr = before.update({ changes: spec })
      const changes = textChanges(tr.changes, before.doc, tr.state.doc, format)
      expect(apply(fromEditorDoc(before.doc, format), changes)).toBe(fromEditorDoc(tr.state.doc, format))
      expect(textLength(tr.state.doc, format)).toBe(fromEditorDoc(tr.state.doc, format).length)
    }
  })
})

function viewOf(doc: string, anchor = 0, head = anchor) {
  return new EditorView({ state: EditorState.create({ doc, selection: { anchor, head } }) })
}

describe('line commands', () => {
  it.each([
    ['delete middle', deleteLine, 'a\nb\nc', 2, 'a\nc'],
    ['delete first', deleteLine, 'a\nb\nc', 0, 'b\nc'],
    ['delete last', deleteLine, 'a\nb\nc', 4, 'a\nb'],
    ['delete only', deleteLine, 'abc', 1, ''],
    ['duplicate', duplicateLines, 'a\nb', 2, 'a\nb\nb'],
    ['move up', moveLineUp, 'a\nb\nc', 2, 'b\na\nc'],
    ['move up on first', moveLineUp, 'a\nb', 0, 'a\nb'],
    ['move down', moveLineDown, 'a\nb\nc', 2, 'a\nc\nb'],
    ['move down on last', moveLineDown, 'a\nb', 2, 'a\nb'],
  ])('%s', (_name, command, doc, at, expected) => {
    const view = viewOf(doc, at)
    expect(command(view)).toBe(true)
    expect(view.state.doc.toString()).toBe(expected)
    view.destroy()
  })

  it('duplicates a selection ending at a line start as whole lines', () => {
    const view = viewOf('a\nb\nc', 0, 2)
    duplicateLines(view)
    expect(view.state.doc.toString()).toBe('a\nb\na\nb\nc')
    view.destroy()
  })
})

describe('comment toggle', () => {
  const toggle = (doc: string, lang: string, from = 0, to = from) => {
    const state = EditorState.create({ doc, selection: { anchor: from, head: to } })
    return state.update(toggleCommentSpec(state, lang)).state.doc.toString()
  }
  it.each([
    ['js indented', '  x()', 'js', 0, 0, '  // x()'],
    ['js uncomment', '  // x()', 'js', 0, 0, '  x()'],
    ['slashes without space', '//x', 'ts', 0, 0, '// //x'],
    ['python', 'x = 1', 'py', 0, 0, '# x = 1'],
    ['sql', 'select 1', 'sql', 0, 0, '-- select 1'],
    ['go', 'x', 'go', 0, 0, '// x'],
    ['html block', '  <a>\n<b>', 'html', 0, 8, '<!--   <a>\n<b> -->'],
    ['html single uncomment', '<!-- <a> -->', 'html', 0, 0, '<a>'],
    ['blank line counts', '// a\n\n// b', 'js', 0, 10, '// // a\n// \n// // b'],
    ['vue style', '<style>\n.a {}', 'vue', 9, 9, '<style>\n/* .a {} */'],
    ['vue script', '<script>\nx()', 'vue', 9, 9, '<script>\n// x()'],
    ['vue template', '<template>\n<div/>', 'vue', 12, 12, '<template>\n<!-- <div/> -->'],
  ])('%s', (_n, doc, lang, from, to, expected) => {
    expect(toggle(doc, lang, from, to)).toBe(expected)
  })
})

describe('parsing ahead', () => {
  let typescript: Extension
  beforeAll(async () => void (typescript = (await languageSupport('ts'))!))
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  // Long enough that neither the first parse nor one edit's own slice reaches the end.
  const doc = Array.from({ length: 40_000 }, (_, i) => `const value${i} = ${i} // ${'x'.repeat(20)}`).join('\n')
  const open = (extra: Extension[]) => {
    const parent = document.createElement('div')
    document.body.appendChild(parent)
    return new EditorView({ state: EditorState.create({ doc, extensions: [typescript, ...extra] }), parent })
  }

  it.each([
    { what: 'reaches the end of a long file without idle callbacks', extra: [parseAhead], reached: true },
    { what: 'the library alone does not', extra: [], reached: false },
  ])('$what', ({ extra, reached }) => {
    const view = open(extra)
    view.dispatch({ changes: { from: view.state.doc.length, insert: 'a' } })
    // The library's own worker waits half a second for each slice: give it less than that.
    vi.advanceTimersByTime(400)
    expect(syntaxTreeAvailable(view.state, view.state.doc.length)).toBe(reached)
    view.destroy()
  })

  // With the whole clock stopped, each slice would run on to the end of the document, and this
  // test would parse it twice over: only the timers are faked, so a slice lasts what it does in
  // the editor.
  it('goes on after edits only once the typing pauses, and after a scroll with the next frame', () => {
    vi.useRealTimers()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] })
    let slices = 0
    const view = open([parseAhead, EditorView.updateListener.of((u) => void (u.docChanged || slices++))])
    const type = () => view.dispatch({ changes: { from: view.state.doc.length, insert: 'a' } })
    type()
    vi.advanceTimersByTime(TYPING_PAUSE_MS - 50)
    type()
    vi.advanceTimersByTime(TYPING_PAUSE_MS - 50)
    expect(slices).toBe(0)
    vi.advanceTimersByTime(100)
    expect(slices).toBeGreaterThan(0)
    view.destroy()

    const scrolled = open([parseAhead, EditorView.updateListener.of((u) => void (u.docChanged || slices++))])
    scrolled.dispatch({ effects: EditorView.scrollIntoView(doc.length / 2) })
    slices = 0
    vi.advanceTimersByTime(1)
    expect(slices).toBe(0)
    vi.advanceTimersByTime(50)
    expect(slices).toBeGreaterThan(0)
    scrolled.destroy()
  })

  it('leaves no timer of its own once parsed, nor for a document without a language', () => {
    const timers = (extensions: Extension[]) => {
      vi.clearAllTimers()
      const view = new EditorView({ state: EditorState.create({ doc, extensions }) })
      vi.advanceTimersByTime(400)
      const count = vi.getTimerCount()
      view.destroy()
      return count
    }
    expect(timers([parseAhead])).toBe(timers([]))
    expect(timers([typescript, parseAhead])).toBe(timers([typescript]))
  })
})

describe('preparing the first editor', () => {
  it('leaves nothing on the page but the editor styles, once', async () => {
    const { prepareFirstEditor } = await import('./baseExtensions')
    const before = document.body.children.length
    const look = () => ({ lineNumbers: true, dark: false, preferences: editorPreferences(undefined), phrases: {} })
    prepareFirstEditor(look)
    expect(document.body.children.length).toBe(before)
    const styled = document.querySelectorAll('style').length
    expect(styled).toBeGreaterThan(0)
    prepareFirstEditor(look)
    expect(document.querySelectorAll('style').length).toBe(styled)
  })

  it('prepares a language out of sight: its first view is built coloured', async () => {
    const { prepareLanguage } = await import('./baseExtensions')
    const look = () => ({ lineNumbers: true, dark: false, preferences: editorPreferences(undefined), phrases: {} })
    const builtWith = (key: string) =>
      EditorState.create({ doc: '# a', extensions: languageExtension(key, 'test', [], true) }).facet(language)?.name ??
      null
    expect(builtWith('toml')).toBeNull()
    const before = document.body.children.length
    await prepareLanguage('toml', 'a = 1\n', look)
    expect(document.body.children.length).toBe(before)
    expect(builtWith('toml')).toBe('toml')
  })
})
