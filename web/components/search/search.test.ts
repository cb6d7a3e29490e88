import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createInterfaceTranslator } from '../../i18n'
import type { FileNode, SearchMatch } from '../../ipc/types'
import { useTransport } from '../../shell'
import { useEditorStore } from '../../stores/editor'
import { groupByFile, useSearchStore } from '../../stores/search'
import { createLatestSearch } from './latestSearch'
import {
  CONFIRM_FILE_LIMIT,
  matchText,
  relativeToWorkspace,
  replaceConfirmMessage,
  replaceFeedback,
  requestedPath,
  selectedFolder,
  shownGroups,
  shownPath,
} from './searchModel'
import SearchPanel from './SearchPanel.vue'
import { useFakeTransport } from '../../shell/transport.testing'

const match = (file_path: string, line: number, match_start = 0): SearchMatch => ({
  file_path,
  line,
  column: match_start + 1,
  text: `line ${line}`,
  match_start,
  match_end: match_start + 1,
})

describe('grouping and paging of results', () => {
  it('groups by file in the order of each file first match, keeping answer order inside a file', () => {
    const grouped = groupByFile([match('/w/b.ts', 3), match('/w/a.ts', 1), match('/w/b.ts', 1, 4), match('/w/a.ts', 9)])
    expect(Object.keys(grouped)).toEqual(['/w/b.ts', '/w/a.ts'])
    expect(grouped['/w/b.ts'].map((m) => [m.line, m.match_start])).toEqual([
      [3, 0],
      [1, 4],
    ])
  })

  const files = (...sizes: number[]) =>
    groupByFile(sizes.flatMap((size, f) => Array.from({ length: size }, (_, i) => match(`/w/f${f}.txt`, i + 1))))

  it.each([
    { sizes: [30, 30], limit: 50, shown: [30, 20] },
    { sizes: [50, 1], limit: 50, shown: [50] },
    { sizes: [10, 10, 10], limit: 50, shown: [10, 10, 10] },
    { sizes: [200, 300], limit: 100, shown: [100] },
    { sizes: [200, 300], limit: 250, shown: [200, 50] },
  ])('files $sizes under a limit of $limit show $shown', ({ sizes, limit, shown }) => {
    expect(shownGroups(files(...sizes), limit).map((g) => g.matches.length)).toEqual(shown)
  })
})

describe('search folder', () => {
  const tree: FileNode[] = [
    {
      name: 'src',
      path: 'C:\\w\\src',
      is_dir: true,
      children: [{ name: 'v1.2', path: 'C:\\w\\src\\v1.2', is_dir: true }],
    },
    { name: 'top.txt', path: 'C:\\w\\top.txt', is_dir: false },
    { name: 'Makefile', path: 'C:\\w\\Makefile', is_dir: false },
  ]

  it.each([
    { selected: [], want: '' },
    { selected: ['C:\\w\\src'], want: 'src' },
    { selected: ['C:\\w\\top.txt'], want: '' },
    // A listed folder with a dot stays a folder; a listed file without one stays a file.
    { selected: ['C:\\w\\src\\v1.2'], want: 'src/v1.2' },
    { selected: ['C:\\w\\Makefile'], want: '' },
    // Not listed: the name decides.
    { selected: ['C:\\w\\src\\deep\\x.ts'], want: 'src/deep' },
    { selected: ['C:\\w\\src\\.config'], want: 'src/.config' },
    { selected: ['C:\\w\\src\\lib', 'C:\\w\\top.txt'], want: 'src/lib' },
  ])('selection $selected gives "$want"', ({ selected, want }) => {
    expect(selectedFolder('C:\\w', selected, tree)).toBe(want)
  })

  it('is empty without a workspace', () => {
    expect(selectedFolder('', ['C:\\w\\src'], tree)).toBe('')
  })

  const fields = (over: Partial<Parameters<typeof shownPath>[0]>) => ({
    workspace: 'C:\\w',
    typedPath: '',
    pathCleared: false,
    selected: '',
    ...over,
  })

  it.each([
    { over: {}, shown: '', sent: '' },
    { over: { selected: 'src/lib' }, shown: 'src/lib', sent: 'C:\\w\\src\\lib' },
    { over: { selected: 'src', pathCleared: true }, shown: '', sent: '' },
    { over: { selected: 'src', typedPath: '  docs ' }, shown: 'docs', sent: 'C:\\w\\docs' },
    { over: { typedPath: './a/b' }, shown: './a/b', sent: 'C:\\w\\a\\b' },
    { over: { typedPath: '\\a' }, shown: '\\a', sent: 'C:\\w\\a' },
    // Absolute texts go out unchanged; inside the workspace they are shown relative.
    { over: { typedPath: 'C:\\w\\src\\x' }, shown: './src/x', sent: 'C:\\w\\src\\x' },
    { over: { typedPath: 'C:\\w' }, shown: '.', sent: 'C:\\w' },
    { over: { typedPath: 'D:/other' }, shown: 'D:/other', sent: 'D:/other' },
    { over: { typedPath: '\\\\server\\share' }, shown: '\\\\server\\share', sent: '\\\\server\\share' },
    { over: { workspace: '', typedPath: 'src' }, shown: 'src', sent: 'src' },
  ])('Windows workspace, $over: shown "$shown", sent "$sent"', ({ over, shown, sent }) => {
    expect(shownPath(fields(over))).toBe(shown)
    expect(requestedPath(fields(over))).toBe(sent)
  })

  it.each([
    { over: { selected: 'src/lib' }, shown: 'src/lib', sent: '/home/u/w/src/lib' },
    { over: { typedPath: './a\\b' }, shown: './a\\b', sent: '/home/u/w/a\\b' },
    { over: { typedPath: '/home/u/w/back\\slash' }, shown: './back\\slash', sent: '/home/u/w/back\\slash' },
    { over: { typedPath: '/home/u/w/src' }, shown: './src', sent: '/home/u/w/src' },
    { over: { typedPath: '/etc' }, shown: '/etc', sent: '/etc' },
  ])('Unix workspace, $over: shown "$shown", sent "$sent"', ({ over, shown, sent }) => {
    const unix = { ...fields(over), workspace: '/home/u/w' }
    expect(shownPath(unix)).toBe(shown)
    expect(requestedPath(unix)).toBe(sent)
  })

  it.each([
    { workspace: 'C:\\w', path: 'C:\\w\\src\\a.ts', want: 'src\\a.ts' },
    { workspace: '/home/u/w', path: '/home/u/w/a.ts', want: 'a.ts' },
    { workspace: '/w', path: '/other/a.ts', want: 'other/a.ts' },
  ])('result header path of $path is "$want"', ({ workspace, path, want }) => {
    expect(relativeToWorkspace(workspace, path)).toBe(want)
  })
})

describe('replace feedback', () => {
  const nothingElse = { skipped: [], files: [], changed_since_count: [] }
  it.each([
    {
      answer: { ok: true, data: { ...nothingElse, replaced_count: 7, file_count: 2, failed: [] } },
      want: { text: '已替换 7 处，涉及 2 个文件', error: false },
    },
    {
      answer: {
        ok: true,
        data: {
          ...nothingElse,
          replaced_count: 3,
          file_count: 1,
          failed: [{ path: '/w/ro.txt', error: 'Permission denied' }],
        },
      },
      want: { text: '已完成 1 个文件 / 3 处替换，1 个文件失败', error: true },
    },
    {
      answer: { ok: false, error: { code: 'INVALID_ARGUMENT', message: 'Invalid argument: Invalid regex: x' } },
      want: { text: 'Invalid argument: Invalid regex: x', error: true },
    },
    { answer: { ok: false }, want: { text: '批量替换失败', error: true } },
  ])('$want.text', ({ answer, want }) => {
    expect(replaceFeedback(answer)).toEqual(want)
  })
})

describe('a long line', () => {
  it.each([
    { text_start: 0, text_clipped: false, shown: 'line 1' },
    { text_start: 0, text_clipped: true, shown: 'line 1…' },
    { text_start: 5000, text_clipped: true, shown: '…line 1…' },
    { text_start: 5000, text_clipped: false, shown: '…line 1' },
  ])('a window from $text_start, clipped $text_clipped, shows "$shown"', ({ text_start, text_clipped, shown }) => {
    expect(matchText({ ...match('/w/a.min.js', 1), text_start, text_clipped })).toBe(shown)
  })
})

describe('the confirmation of a replacement', () => {
  const texts = {
    filesToChange: 'Files to change:',
    more: (n: number) => `… and ${n} more`,
    binaryLeft: (n: number) => `${n} binary files left unchanged`,
    notTextLeft: (n: number) => `${n} files that are not valid text left unchanged`,
  }
  const head = '将批量替换所有搜索匹配项（3 处 · 2 个文件）。\n此操作会直接修改文件内容，请确认后继续。'

  it('names the files it will change and those it leaves as they are', () => {
    const message = replaceConfirmMessage(
      {
        replaced_count: 3,
        file_count: 2,
        failed: [],
        changed_since_count: [],
        files: [
          { path: '/w/src/a.ts', count: 2, stamp: 's1' },
          { path: '/w/b.txt', count: 1, stamp: 's2' },
        ],
        skipped: [
          { path: '/w/fonts/symbols.ttf', reason: 'binary', count: 80 },
          { path: '/w/latin1.txt', reason: 'not_text', count: 1 },
        ],
      },
      '/w',
      texts,
    )
    expect(message).toBe(
      `${head}\n\nFiles to change:\nsrc/a.ts (2)\nb.txt (1)\n\n1 binary files left unchanged\nfonts/symbols.ttf` +
        '\n\n1 files that are not valid text left unchanged\nlatin1.txt',
    )
  })

  it('names at most a thousand files, then how many more', () => {
    const files = Array.from({ length: CONFIRM_FILE_LIMIT + 5 }, (_, i) => ({
      path: `/w/f${i}.txt`,
      count: 1,
      stamp: `${i}`,
    }))
    const message = replaceConfirmMessage(
      {
        replaced_count: files.length,
        file_count: files.length,
        failed: [],
        skipped: [],
        changed_since_count: [],
        files,
      },
      '/w',
      texts,
    )
    const lines = message.split('\n')
    expect(lines.at(-2)).toBe(`f${CONFIRM_FILE_LIMIT - 1}.txt (1)`)
    expect(lines.at(-1)).toBe('… and 5 more')
  })
})

describe('newest search only', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('starts once after the last of quick requests, and a cancelled run stays marked', () => {
    const latest = createLatestSearch(300)
    const started: { cancelled: boolean }[] = []
    for (let i = 0; i < 5; i++) {
      latest.schedule((handle) => started.push(handle))
      vi.advanceTimersByTime(100)
    }
    expect(started).toHaveLength(0)
    vi.advanceTimersByTime(200)
    expect(started).toHaveLength(1)
    latest.schedule((handle) => started.push(handle))
    expect(started[0].cancelled).toBe(true)
    latest.cancel()
    vi.advanceTimersByTime(1000)
    expect(started).toHaveLength(1)
  })
})

describe('SearchPanel', () => {
  let wrapper: VueWrapper | null = null
  let calls: { cmd: string; payload: Record<string, unknown> }[]
  let answers: Record<string, (payload: Record<string, unknown>) => unknown>

  beforeEach(() => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
    calls = []
    answers = {}
    useFakeTransport(async (cmd, payload) => {
      calls.push({ cmd, payload: payload as Record<string, unknown> })
      return answers[cmd]?.(payload as Record<string, unknown>) ?? { ok: true }
    })
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    useTransport(null)
    vi.useRealTimers()
  })

  const mountPanel = () => {
    const pinia = createPinia()
    setActivePinia(pinia)
    useEditorStore().workspacePath = '/w'
    wrapper = mount(SearchPanel, {
      attachTo: document.body,
      global: { plugins: [pinia, createInterfaceTranslator('en-US')] },
    })
    return wrapper
  }
  const commands = (cmd: string) => calls.filter((c) => c.cmd === cmd)
  const result = (n: number, file = '/w/a.txt') => ({
    ok: true,
    data: {
      matches: Array.from({ length: n }, (_, i) => match(file, i + 1)),
      total_count: n,
      file_count: 1,
      truncated: false,
    },
  })

  it('sends one search with the options 300 ms after quick typing, and pages the answer by 50', async () => {
    answers.search_files = () => result(120)
    const w = mountPanel()
    useSearchStore().caseSensitive = true
    const input = w.find('.search-query')
    for (const text of ['h', 'he', 'hel', 'hell', 'hello']) {
      await input.setValue(text)
      vi.advanceTimersByTime(50)
    }
    await w.find('.search-extension').setValue(' ts ')
    expect(commands('search_files')).toHaveLength(0)
    vi.advanceTimersByTime(300)
    await flushPromises()
    expect(commands('search_files')).toHaveLength(1)
    expect(commands('search_files')[0].payload.args).toEqual({
      path: '/w',
      query: 'hello',
      regex: false,
      caseSensitive: true,
      wholeWord: false,
      maxResults: 500,
      excludedPaths: [],
      fileExtension: 'ts',
      searchPath: '',
    })
    expect(w.find('.search-count').text()).toBe('120 个匹配 · 1 个文件')
    expect(w.findAll('.result-row')).toHaveLength(50)
    const list = w.find('.search-results')
    const scrollTo = async (top: number) => {
      Object.defineProperties(list.element, {
        scrollHeight: { value: 1200, configurable: true },
        clientHeight: { value: 400, configurable: true },
        scrollTop: { value: top, configurable: true, writable: true },
      })
      await list.trigger('scroll')
    }
    await scrollTo(650)
    expect(w.findAll('.result-row')).toHaveLength(50)
    await scrollTo(700)
    expect(w.findAll('.result-row')).toHaveLength(100)
    await w.find('.result-more').trigger('click')
    expect(w.findAll('.result-row')).toHaveLength(120)
    expect(w.find('.result-more').exists()).toBe(false)
  })

  it('drops the answer of a search whose query was emptied while it ran', async () => {
    let release: (v: unknown) => void = () => {}
    answers.search_files = () => new Promise((resolve) => (release = resolve))
    const w = mountPanel()
    await w.find('.search-query').setValue('word')
    vi.advanceTimersByTime(300)
    await flushPromises()
    expect(w.find('.search-busy').exists()).toBe(true)
    await w.find('.search-query').setValue('')
    release(result(3))
    await flushPromises()
    expect(useSearchStore().totalCount).toBe(0)
    expect(w.find('.result-row').exists()).toBe(false)
    expect(w.find('.search-busy').exists()).toBe(false)
  })

  const counted = (replaced_count: number, file_count: number) => () => ({
    ok: true,
    data: { replaced_count, file_count, failed: [], skipped: [], files: [], changed_since_count: [] },
  })
  const confirmation = (counts: string) =>
    `将批量替换所有搜索匹配项（${counts}）。\n此操作会直接修改文件内容，请确认后继续。`

  it.each([
    {
      name: 'declined',
      accept: false,
      cut: false,
      count: counted(4, 1),
      replaces: 0,
      counts: '4 处 · 1 个文件',
      feedback: null,
    },
    {
      name: 'accepted',
      accept: true,
      cut: false,
      count: counted(4, 1),
      replaces: 1,
      counts: '4 处 · 1 个文件',
      feedback: '已替换 4 处，涉及 1 个文件',
    },
    // The list stops at 500; the confirmation names what the replacement will change.
    {
      name: 'past a cut list',
      accept: false,
      cut: true,
      count: counted(1197, 300),
      replaces: 0,
      counts: '1197 处 · 300 个文件',
      feedback: null,
    },
    {
      name: 'a cut list whose count failed',
      accept: false,
      cut: true,
      count: () => ({ ok: false, error: { code: 'IO_ERROR', message: 'x' } }),
      replaces: 0,
      counts: '至少 500 处 · 至少 1 个文件',
      feedback: null,
    },
  ])('replace all: the confirmation $name', async ({ accept, cut, count, replaces, counts, feedback }) => {
    answers.search_files = () => {
      const answer = result(cut ? 500 : 4)
      return { ...answer, data: { ...answer.data, truncated: cut } }
    }
    answers.count_replacements = count
    answers['plugin:dialog|message'] = () => accept
    answers.replace_in_files = () => ({ ok: true, data: { replaced_count: 4, file_count: 1, failed: [] } })
    const w = mountPanel()
    await w.find('.search-query').setValue('old')
    vi.advanceTimersByTime(300)
    await flushPromises()
    // A cut list says so: in the header, and below its last row once every row is shown.
    expect(w.find('.search-count').text()).toBe(cut ? '500+ 个匹配 · 1+ 个文件' : '4 个匹配 · 1 个文件')
    for (let i = 0; i < 9 && w.find('.result-more').exists(); ++i) await w.find('.result-more').trigger('click')
    expect(w.find('.result-cut').exists() ? w.find('.result-cut').text() : null).toBe(
      cut ? 'Too many results: only the first 500 matches are listed' : null,
    )
    await w.find('.search-replacement').setValue('new')
    await w.find('.search-replace-all').trigger('click')
    await flushPromises()
    expect(commands('count_replacements').map((c) => c.payload.args)).toEqual([
      {
        path: '/w',
        query: 'old',
        replacement: 'new',
        regex: false,
        caseSensitive: false,
        wholeWord: false,
        excludedPaths: [],
        fileExtension: '',
        searchPath: '',
      },
    ])
    const box = commands('plugin:dialog|message')
    expect(box).toHaveLength(1)
    expect(box[0].payload.message).toBe(confirmation(counts))
    // Files are rewritten for good: Enter cancels.
    expect(box[0].payload.defaultButton).toBe('cancel')
    expect(commands('replace_in_files')).toHaveLength(replaces)
    if (replaces)
      expect(commands('replace_in_files')[0].payload.args).toMatchObject({
        path: '/w',
        query: 'old',
        replacement: 'new',
      })
    expect(w.find('.search-feedback').exists() ? w.find('.search-feedback').text() : null).toBe(feedback)
  })

  // Counted 5 in 2 files; before the box is answered 2 matches are appended and a new file is made.
  // The replacement writes nothing, the panel says so, counts again and asks again.
  it('replace all: files changed after the count stop the replacement, which counts and asks again', async () => {
    answers.search_files = () => result(5)
    const counts = [
      {
        replaced_count: 5,
        file_count: 2,
        files: [
          { path: '/w/a.txt', count: 3, stamp: 'a1' },
          { path: '/w/b.txt', count: 2, stamp: 'b1' },
        ],
      },
      {
        replaced_count: 8,
        file_count: 3,
        files: [
          { path: '/w/a.txt', count: 3, stamp: 'a1' },
          { path: '/w/b.txt', count: 4, stamp: 'b2' },
          { path: '/w/c.txt', count: 1, stamp: 'c1' },
        ],
      },
    ]
    answers.count_replacements = () => ({
      ok: true,
      data: { failed: [], skipped: [], changed_since_count: [], ...counts.shift() },
    })
    const replies = [
      { replaced_count: 0, file_count: 0, files: [], changed_since_count: ['/w/b.txt', '/w/c.txt'] },
      { replaced_count: 8, file_count: 3, files: [], changed_since_count: [] },
    ]
    answers.replace_in_files = () => ({ ok: true, data: { failed: [], skipped: [], ...replies.shift() } })
    answers['plugin:dialog|message'] = () => true
    const w = mountPanel()
    await w.find('.search-query').setValue('foo')
    vi.advanceTimersByTime(300)
    await flushPromises()
    await w.find('.search-replacement').setValue('bar')
    await w.find('.search-replace-all').trigger('click')
    await flushPromises()

    expect(commands('count_replacements')).toHaveLength(2)
    const sent = commands('replace_in_files').map((c) => (c.payload.args as { countedFiles: unknown }).countedFiles)
    expect(sent).toEqual([
      [
        { path: '/w/a.txt', stamp: 'a1' },
        { path: '/w/b.txt', stamp: 'b1' },
      ],
      [
        { path: '/w/a.txt', stamp: 'a1' },
        { path: '/w/b.txt', stamp: 'b2' },
        { path: '/w/c.txt', stamp: 'c1' },
      ],
    ])
    const boxes = commands('plugin:dialog|message').map((c) => c.payload.message as string)
    expect(boxes[0]).toBe(`${confirmation('5 处 · 2 个文件')}\n\nFiles to change:\na.txt (3)\nb.txt (2)`)
    expect(boxes[1]).toBe(
      'Files changed after they were counted (2): nothing was replaced\n\n' +
        `${confirmation('8 处 · 3 个文件')}\n\nFiles to change:\na.txt (3)\nb.txt (4)\nc.txt (1)`,
    )
    expect(w.find('.search-feedback').text()).toBe('已替换 8 处，涉及 3 个文件')
  })

  it('replace all: files left unchanged are named under the feedback, in the interface language', async () => {
    answers.search_files = () => result(4)
    answers.count_replacements = counted(1, 1)
    answers['plugin:dialog|message'] = () => true
    const skipped = [
      { path: '/w/fonts/a.ttf', reason: 'binary', count: 80 },
      { path: '/w/fonts/b.ttf', reason: 'binary', count: 2 },
      { path: '/w/latin1.txt', reason: 'not_text', count: 1 },
    ]
    answers.replace_in_files = () => ({
      ok: true,
      data: { replaced_count: 1, file_count: 1, failed: [], skipped, files: [], changed_since_count: [] },
    })
    const w = mountPanel()
    await w.find('.search-query').setValue('multiply')
    vi.advanceTimersByTime(300)
    await flushPromises()
    await w.find('.search-replacement').setValue('times')
    await w.find('.search-replace-all').trigger('click')
    await flushPromises()
    const lines = w.findAll('.search-skipped').map((l) => [l.text(), l.attributes('title')])
    expect(lines).toEqual([
      ['2 binary files left unchanged', '/w/fonts/a.ttf\n/w/fonts/b.ttf'],
      ['1 file that is not valid text left unchanged', '/w/latin1.txt'],
    ])
  })

  // A file that stopped at a limit is said to be incomplete, in the interface's language, with
  // each file and why in the tooltip; also when no match was found at all.
  it.each([
    { language: 'zh-CN', matches: 1, incomplete: 1, text: '1 个文件未能完整搜索' },
    { language: 'zh-CN', matches: 0, incomplete: 2, text: '2 个文件未能完整搜索' },
    { language: 'en-US', matches: 1, incomplete: 1, text: '1 file could not be searched completely' },
    { language: 'en-US', matches: 0, incomplete: 3, text: '3 files could not be searched completely' },
    { language: 'en-US', matches: 2, incomplete: 0, text: null },
  ])(
    '$language, $incomplete incomplete of $matches matches: "$text"',
    async ({ language, matches, incomplete, text }) => {
      const stopped = Array.from({ length: incomplete }, (_, i) => ({
        path: `/w/s${i}.txt`,
        error: 'match limit exceeded',
      }))
      answers.search_files = () => {
        const answer = result(matches, '/w/b.txt')
        return { ...answer, data: { ...answer.data, file_count: matches ? 1 : 0, incomplete: stopped } }
      }
      const pinia = createPinia()
      setActivePinia(pinia)
      useEditorStore().workspacePath = '/w'
      wrapper = mount(SearchPanel, {
        attachTo: document.body,
        global: { plugins: [pinia, createInterfaceTranslator(language)] },
      })
      await wrapper.find('.search-query').setValue('(x+x+)+y')
      vi.advanceTimersByTime(300)
      await flushPromises()
      const line = wrapper.find('.search-incomplete')
      expect(line.exists() ? line.text() : null).toBe(text)
      if (text) expect(line.attributes('title')).toBe(stopped.map((f) => `${f.path}: match limit exceeded`).join('\n'))
      expect(wrapper.findAll('.result-row')).toHaveLength(matches)
      // A new search forgets them until its own answer.
      answers.search_files = () => new Promise(() => {})
      await wrapper.find('.search-query').setValue('other')
      vi.advanceTimersByTime(300)
      await flushPromises()
      expect(wrapper.find('.search-incomplete').exists()).toBe(false)
      expect(useSearchStore().incomplete).toEqual([])
    },
  )

  it.each([
    { name: 'with results shown', step: 'answered' },
    { name: 'while a search waits for typing to pause', step: 'pending' },
    { name: 'while a search runs', step: 'running' },
  ])('a workspace change $name cancels, clears and sends nothing to the new workspace', async ({ step }) => {
    let release: (v: unknown) => void = () => {}
    answers.search_files = () => (step === 'running' ? new Promise((resolve) => (release = resolve)) : result(4))
    const w = mountPanel()
    const editor = useEditorStore()
    // A selection in the tree asks for a search too, and the new workspace's empty selection again.
    editor.selectedPaths = new Set(['/w/a.txt'])
    await w.find('.search-query').setValue('old')
    if (step !== 'pending') {
      vi.advanceTimersByTime(300)
      await flushPromises()
    }
    editor.selectedPaths = new Set()
    editor.workspacePath = '/other'
    await flushPromises()
    release(result(4))
    vi.advanceTimersByTime(1000)
    await flushPromises()
    expect(commands('search_files').map((c) => (c.payload.args as { path: string }).path)).toEqual(
      step === 'pending' ? [] : ['/w'],
    )
    expect(useSearchStore().totalCount).toBe(0)
    expect(w.find('.result-row').exists()).toBe(false)
    expect(w.find('.search-replace-all').exists()).toBe(false)
    expect(w.find('.search-busy').exists()).toBe(false)
  })

  it('results of the previous workspace are gone when the panel is shown again', async () => {
    answers.search_files = () => result(4)
    const w = mountPanel()
    await w.find('.search-query').setValue('old')
    vi.advanceTimersByTime(300)
    await flushPromises()
    w.unmount()
    wrapper = null
    useEditorStore().workspacePath = '/other'
    await flushPromises()
    expect(useSearchStore().totalCount).toBe(0)
    expect(useSearchStore().matches).toEqual([])
  })
})
