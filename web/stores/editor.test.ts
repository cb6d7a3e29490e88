import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { watch } from 'vue'
import { useTransport } from '../shell'
import { api } from '../ipc'
import { i18n } from '../i18n'
import { CLOSED_TEXT_CHARS, keepUnchangedEntries, SESSION_KEY, useEditorStore } from './editor'
import { useQuestionsStore, type Answer, type Question } from './questions'
import { useFakeTransport } from '../shell/transport.testing'
import { retargetTabs } from '../components/filetree/tabRetarget'

// A small disk behind the command channel: files by path, folders listed by prefix, and a write
// time that every write moves on.
let files: Map<string, string>
let dirs: Set<string>
let writeTimes: Map<string, number>
let clock: number
let readOnly: Set<string>
let calls: Array<{ cmd: string; args: Record<string, unknown> }>
let readGate: Promise<void> | null
let writeGate: Promise<void> | null
let transport: ReturnType<typeof useFakeTransport>

function putFile(path: string, text: string) {
  files.set(path, text)
  writeTimes.set(path, ++clock)
}

function listing(path: string) {
  const prefix = `${path}/`
  const names = new Set<string>()
  for (const p of [...files.keys(), ...dirs]) if (p.startsWith(prefix)) names.add(p.slice(prefix.length).split('/')[0])
  return [...names].map((name) => ({ name, path: prefix + name, is_dir: dirs.has(prefix + name) }))
}

const handlers: Record<string, (a: Record<string, unknown>) => unknown> = {
  // Case and separators do not matter to this disk, as on the desktops that have such paths.
  read_dir: (a) => {
    const path = (a.path as string).replace(/\\/g, '/').toLowerCase()
    return dirs.has(path)
      ? { ok: true, data: listing(path) }
      : { ok: false, error: { code: 'NOT_FOUND', message: 'missing' } }
  },
  read_file: async (a) => {
    if (readGate) await readGate
    const text = files.get(a.path as string)
    return text === undefined
      ? { ok: false, error: { code: 'NOT_FOUND', message: 'missing' } }
      : { ok: true, data: { content: text, encoding: 'utf-8', line_count: text.split('\n').length } }
  },
  // As the native command does: a file that is not there is created.
  write_file: async (a) => {
    if (writeGate) await writeGate
    const path = a.path as string
    if (readOnly.has(path)) return { ok: false, error: { code: 'IO_ERROR', message: 'IO error: Permission denied' } }
    putFile(path, a.content as string)
    return { ok: true, data: { size: (a.content as string).length, modified: writeTimes.get(path) } }
  },
  get_file_info: (a) => {
    const path = a.path as string
    const text = files.get(path)
    if (text === undefined)
      return { ok: false, error: { code: 'IO_ERROR', message: 'IO error: No such file or directory' } }
    return {
      ok: true,
      data: {
        name: path.split('/').pop(),
        path,
        is_dir: false,
        children: null,
        size: text.length,
        modified: writeTimes.get(path),
      },
    }
  },
  get_recent_workspaces: () => ({ ok: true, data: ['/ws'] }),
}

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  document.documentElement.removeAttribute('style')
  files = new Map()
  writeTimes = new Map()
  clock = 0
  readOnly = new Set()
  for (const [path, text] of [
    ['/ws/a.ts', 'alpha'],
    ['/ws/b.md', 'bravo'],
    ['/ws/c.txt', 'charlie'],
    ['/ws/src/d.ts', 'delta'],
    ['/ws/srcx/e.ts', 'echo'],
  ])
    putFile(path, text)
  dirs = new Set(['/ws', '/ws/src', '/ws/srcx'])
  calls = []
  readGate = null
  writeGate = null
  transport = useFakeTransport(async (cmd, payload) => {
    const args = ((payload as { args?: Record<string, unknown> }).args ?? {}) as Record<string, unknown>
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) })
    return handlers[cmd] ? handlers[cmd](args) : { ok: true, data: null }
  })
  // Session writes of one test must not land in the next one's storage.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  useTransport(null)
  vi.useRealTimers()
})

const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args)

// Answers every question the stores ask with the next of the given answers; gives what was asked.
function answering(...answers: Answer[]) {
  const asked: string[] = []
  vi.spyOn(useQuestionsStore(), 'ask').mockImplementation(async (question) => {
    asked.push(question.message)
    return answers.shift() ?? 'cancel'
  })
  return asked
}

async function openAll(...names: string[]) {
  const editor = useEditorStore()
  for (const name of names) await editor.openFile(`/ws/${name}`, name)
  return editor
}

describe('opening files', () => {
  it.each([
    { name: 'photo.PNG', previewType: 'image', language: 'image', reads: 0 },
    { name: 'pdf', previewType: 'pdf', language: 'pdf', reads: 0 },
    { name: 'song.flac', previewType: 'media', language: 'media', reads: 0 },
    { name: 'face.woff2', previewType: 'font', language: 'font', reads: 0 },
    { name: 'a.ts', previewType: undefined, language: 'ts', reads: 1 },
    { name: 'Makefile', previewType: undefined, language: 'makefile', reads: 1 },
    { name: 'notes.', previewType: undefined, language: 'plaintext', reads: 1 },
  ])('$name opens as $language', async ({ name, previewType, language, reads }) => {
    files.set(`/ws/${name}`, 'x')
    const editor = await openAll(name)
    expect(editor.tabs).toHaveLength(1)
    expect(editor.activeTab).toMatchObject({ id: `tab:/ws/${name}`, language, kind: 'file', dirty: false })
    expect(editor.activeTab?.previewType).toBe(previewType)
    expect(sent('read_file')).toHaveLength(reads)
    if (reads) expect(sent('read_file')[0]).toEqual({ path: `/ws/${name}` })
  })

  it('activates an open tab without reading again, and a failed read opens nothing', async () => {
    const editor = await openAll('a.ts', 'c.txt')
    editor.suppressNextEditorFocus = true
    await editor.openFile('/ws/a.ts', 'a.ts')
    expect(editor.activeTabId).toBe('tab:/ws/a.ts')
    expect(editor.suppressNextEditorFocus).toBe(false)
    expect(sent('read_file')).toHaveLength(2)
    await editor.openFile('/ws/gone.ts', 'gone.ts')
    expect(editor.tabs.map((t) => t.name)).toEqual(['a.ts', 'c.txt'])
  })

  it('a quiet open keeps the focus only from its own editor, not from one built meanwhile', async () => {
    const editor = useEditorStore()
    let release!: () => void
    readGate = new Promise((r) => (release = r))
    const loud = editor.openFile('/ws/a.ts', 'a.ts')
    editor.suppressNextEditorFocus = true
    const quiet = editor.openFile('/ws/b.md', 'b.md')
    release()
    await Promise.all([loud, quiet])
    // Whichever editor is built first, only b.md's is told to stay quiet, and only once.
    expect(editor.takeFocusSuppression('tab:/ws/a.ts')).toBe(false)
    expect(editor.takeFocusSuppression('tab:/ws/b.md')).toBe(true)
    expect(editor.takeFocusSuppression('tab:/ws/b.md')).toBe(false)
    // A quiet open whose read fails leaves nothing behind for the next open of that file.
    editor.suppressNextEditorFocus = true
    await editor.openFile('/ws/gone.ts', 'gone.ts')
    files.set('/ws/gone.ts', 'back')
    await editor.openFile('/ws/gone.ts', 'gone.ts')
    expect(editor.takeFocusSuppression('tab:/ws/gone.ts')).toBe(false)
  })

  it('two overlapping openings of one file leave one tab', async () => {
    let release!: () => void
    readGate = new Promise((r) => (release = r))
    const editor = useEditorStore()
    const first = editor.openFile('/ws/a.ts', 'a.ts')
    const second = editor.openFile('/ws/a.ts', 'a.ts')
    release()
    await Promise.all([first, second])
    expect(editor.tabs.map((t) => t.id)).toEqual(['tab:/ws/a.ts'])
  })
})

describe('closing and reopening', () => {
  it.each([
    { close: 'b.md', active: 'b.md', next: 'c.txt' },
    { close: 'c.txt', active: 'c.txt', next: 'b.md' },
    { close: 'a.ts', active: 'c.txt', next: 'c.txt' },
  ])('closing $close while $active is active leaves $next active', async ({ close, active, next }) => {
    const editor = await openAll('a.ts', 'b.md', 'c.txt')
    editor.activeTabId = `tab:/ws/${active}`
    editor.closeTab(`tab:/ws/${close}`)
    expect(editor.activeTabId).toBe(`tab:/ws/${next}`)
  })

  it('closing the only tab leaves none active', async () => {
    const editor = await openAll('a.ts')
    editor.closeTab('tab:/ws/a.ts')
    expect(editor.activeTabId).toBe('')
  })

  it('a modified tab is written before it closes, recorded with its caret, and reopens as saved', async () => {
    const editor = await openAll('a.ts')
    editor.setTabContent('tab:/ws/a.ts', 'changed')
    editor.setCursor('tab:/ws/a.ts', 4, 7)
    await editor.closeTab('tab:/ws/a.ts')
    expect(files.get('/ws/a.ts')).toBe('changed')
    expect(sent('write_file')).toEqual([{ path: '/ws/a.ts', content: 'changed', create_if_not_exists: false }])
    expect(sent('add_recent_file')).toEqual([
      { path: '/ws/a.ts', name: 'a.ts', workspace: '', cursorLine: 4, cursorColumn: 7 },
    ])
    editor.restoreClosedTab()
    expect(editor.activeTab).toMatchObject({ content: 'changed', dirty: false, cursorLine: 4, cursorColumn: 7 })
    expect(sent('read_file')).toHaveLength(1)
  })

  // Answers in turn; the write fails until `fixedAfter` answers were given.
  it.each([
    {
      name: 'cancel keeps the tab open and modified',
      answers: ['cancel'],
      fixedAfter: 9,
      open: true,
      disk: 'alpha',
      stack: 0,
    },
    {
      name: 'discard closes it, its text and mark on the closed-tab stack',
      answers: ['confirm'],
      fixedAfter: 9,
      open: false,
      disk: 'alpha',
      stack: 1,
    },
    {
      name: 'save again, failing again, asks again',
      answers: ['alternate', 'cancel'],
      fixedAfter: 9,
      open: true,
      disk: 'alpha',
      stack: 0,
    },
    {
      name: 'save again once the folder is writable closes it saved',
      answers: ['alternate'],
      fixedAfter: 1,
      open: false,
      disk: 'changed',
      stack: 0,
    },
  ] as const)('closing a tab whose save fails asks: $name', async ({ answers, fixedAfter, open, disk, stack }) => {
    const asked: string[] = []
    vi.spyOn(useQuestionsStore(), 'ask').mockImplementation(async (question) => {
      asked.push(`${question.message} ${question.params?.error ?? ''}`)
      if (asked.length >= fixedAfter) readOnly.clear()
      return answers[asked.length - 1] ?? 'cancel'
    })
    const editor = await openAll('a.ts')
    editor.setTabContent('tab:/ws/a.ts', 'changed')
    readOnly.add('/ws/a.ts')
    await editor.closeTab('tab:/ws/a.ts')
    expect(asked).toHaveLength(answers.length)
    // The native side's own words reach the question.
    expect(asked[0]).toBe('fileSafety.closeMessage IO error: Permission denied')
    expect(editor.tabs.map((t) => t.id)).toEqual(open ? ['tab:/ws/a.ts'] : [])
    expect(files.get('/ws/a.ts')).toBe(disk)
    expect(editor.closedTabs.filter((t) => t.content === 'changed' && t.dirty)).toHaveLength(stack)
  })

  it('keeps the 20 most recently closed tabs, newest first', async () => {
    const editor = useEditorStore()
    for (let i = 0; i < 21; i++) {
      files.set(`/ws/f${i}.txt`, `${i}`)
      await editor.openFile(`/ws/f${i}.txt`, `f${i}.txt`)
      editor.closeTab(`tab:/ws/f${i}.txt`)
    }
    expect(editor.closedTabs).toHaveLength(20)
    expect(editor.closedTabs[0].name).toBe('f20.txt')
    expect(editor.closedTabs[19].name).toBe('f1.txt')
  })

  // A large log opened and closed all day held a copy of its text per record.
  it('keeps the text of the latest and of unsaved records, reads older saved ones again on reopening', async () => {
    const editor = useEditorStore()
    const large = (n: number) => `${n} `.padEnd(2 * 1024 * 1024, 'x')
    answering('confirm')
    for (let i = 0; i < 20; i++) {
      putFile(`/ws/log${i}.txt`, large(i))
      await editor.openFile(`/ws/log${i}.txt`, `log${i}.txt`)
      if (i === 2) {
        // Unsaved: its save fails and the user lets it go.
        editor.setTabContent('tab:/ws/log2.txt', 'mine')
        readOnly.add('/ws/log2.txt')
      }
      editor.setCursor(`tab:/ws/log${i}.txt`, i + 1, 3)
      await editor.closeTab(`tab:/ws/log${i}.txt`)
    }
    expect(editor.closedTabs).toHaveLength(20)
    const saved = editor.closedTabs.filter((t) => !t.dirty)
    expect(saved.reduce((sum, t) => sum + t.content.length, 0)).toBeLessThanOrEqual(CLOSED_TEXT_CHARS)
    expect(editor.closedTabs[0].content).toBe(large(19))
    expect(editor.closedTabs.find((t) => t.name === 'log2.txt')).toMatchObject({ content: 'mine', dirty: true })

    // The oldest saved record comes back with the file as it is now, where its caret was.
    for (let i = 0; i < 19; i++) editor.closedTabs.shift()
    putFile('/ws/log0.txt', 'changed since')
    const reads = sent('read_file').length
    editor.restoreClosedTab()
    await vi.waitFor(() =>
      expect(editor.activeTab).toMatchObject({ content: 'changed since', cursorLine: 1, cursorColumn: 3 }),
    )
    expect(sent('read_file')).toHaveLength(reads + 1)
    expect(editor.activeTab?.unread).toBeUndefined()
  })

  it('reopening a tab whose file is open again only activates it and drops the record', async () => {
    const editor = await openAll('a.ts', 'c.txt')
    editor.closeTab('tab:/ws/a.ts')
    await editor.openFile('/ws/a.ts', 'a.ts')
    editor.activeTabId = 'tab:/ws/c.txt'
    editor.restoreClosedTab()
    expect(editor.tabs).toHaveLength(2)
    expect(editor.activeTabId).toBe('tab:/ws/a.ts')
    expect(editor.closedTabs).toHaveLength(0)
  })

  it('settings and diff tabs leave no trace when closed', async () => {
    const editor = useEditorStore()
    editor.openSettingsTab()
    editor.openDiffTab({ fullPath: '/ws/a.ts', filePath: 'a.ts', language: 'ts' })
    editor.closeSettingsTab()
    editor.closeDiffTabs()
    expect(editor.tabs).toHaveLength(0)
    expect(editor.closedTabs).toHaveLength(0)
    expect(sent('add_recent_file')).toHaveLength(0)
  })

  it.each([
    { path: '/ws/src', closed: ['d'] },
    { path: '/ws/a.ts', closed: ['a'] },
    { path: '/WS/src', closed: [] },
    { path: '/ws/src/', closed: ['d'] },
    { path: '/ws/A.ts', closed: [] },
    { path: '/ws/sr', closed: [] },
  ])('closeTabsByPath($path) closes $closed', async ({ path, closed }) => {
    const editor = useEditorStore()
    await editor.openFile('/ws/a.ts', 'a.ts')
    await editor.openFile('/ws/src/d.ts', 'd.ts')
    files.set('C:\\ws\\src\\w.ts', 'win')
    await editor.openFile('C:\\ws\\src\\w.ts', 'w.ts')
    await editor.openFile('/ws/srcx/e.ts', 'e.ts')
    editor.closeTabsByPath(path)
    const open = editor.tabs.map((t) => t.name[0])
    expect(['a', 'd', 'w', 'e'].filter((n) => !open.includes(n))).toEqual(closed)
  })

  it('closeTabsByPath takes "\\" as part of a name, as Linux does', async () => {
    files.set('/ws/src\\w.ts', 'a file named src\\w.ts')
    const editor = useEditorStore()
    await editor.openFile('/ws/src\\w.ts', 'src\\w.ts')
    await editor.openFile('/ws/src/d.ts', 'd.ts')
    editor.closeTabsByPath('/ws/src')
    expect(editor.tabs.map((t) => t.path)).toEqual(['/ws/src\\w.ts'])
  })

  it.each([
    { from: 'c.txt', direction: 'next', to: 'a.ts' },
    { from: 'a.ts', direction: 'prev', to: 'c.txt' },
    { from: 'a.ts', direction: 'next', to: 'b.md' },
  ])('switchTab $direction from $from goes to $to', async ({ from, direction, to }) => {
    const editor = await openAll('a.ts', 'b.md', 'c.txt')
    editor.activeTabId = `tab:/ws/${from}`
    editor.switchTab(direction)
    expect(editor.activeTabId).toBe(`tab:/ws/${to}`)
  })
})

describe('saving, diff tabs and the workspace', () => {
  it('clears the mark on success; a failed write and an edit during the write keep it', async () => {
    const editor = await openAll('a.ts')
    editor.setTabContent('tab:/ws/a.ts', 'one')
    await editor.saveTab('tab:/ws/a.ts')
    expect(editor.activeTab?.dirty).toBe(false)
    expect(files.get('/ws/a.ts')).toBe('one')

    editor.setTabContent('tab:/ws/a.ts', 'two')
    let release!: () => void
    writeGate = new Promise((r) => (release = r))
    const saving = editor.saveTab('tab:/ws/a.ts')
    await vi.waitFor(() => expect(sent('write_file')).toHaveLength(2))
    editor.setTabContent('tab:/ws/a.ts', 'three')
    release()
    await saving
    writeGate = null
    expect(editor.activeTab?.dirty).toBe(true)

    readOnly.add('/ws/a.ts')
    expect(await editor.saveTab('tab:/ws/a.ts')).toEqual({ outcome: 'failed', error: 'IO error: Permission denied' })
    expect(editor.activeTab?.dirty).toBe(true)
  })

  it('an open diff tab gets the new record and name', () => {
    const editor = useEditorStore()
    editor.openDiffTab({ fullPath: '/repo/src/x.ts', filePath: 'src/x.ts', language: 'ts', modifiedContent: 'old' })
    editor.openSettingsTab()
    editor.openDiffTab({ fullPath: '/repo/src/x.ts', filePath: 'src/x.ts', language: 'ts', modifiedContent: 'new' })
    expect(editor.tabs).toHaveLength(2)
    expect(editor.activeTab).toMatchObject({
      id: 'special:diff:/repo/src/x.ts',
      name: 'x.ts',
      kind: 'diff',
      path: '/repo/src/x.ts',
    })
    expect(editor.activeTab?.diffData?.modifiedContent).toBe('new')
  })

  it('opening a folder saves modified tabs, then drops the file tabs and keeps the settings tab active', async () => {
    const editor = await openAll('a.ts', 'c.txt')
    editor.setTabContent('tab:/ws/a.ts', 'unsaved')
    editor.openSettingsTab()
    editor.activeTabId = 'tab:/ws/a.ts'
    await editor.openWorkspace('/ws')
    expect(editor.tabs.map((t) => t.id)).toEqual(['special:settings'])
    expect(editor.activeTabId).toBe('special:settings')
    expect(sent('write_file')).toEqual([{ path: '/ws/a.ts', content: 'unsaved', create_if_not_exists: false }])
    expect(editor.fileTree.map((n) => n.name).sort()).toEqual(['a.ts', 'b.md', 'c.txt', 'src', 'srcx'])
    expect(sent('add_recent_workspace')).toEqual([{ path: '/ws' }])
    expect(editor.recentWorkspaces).toEqual(['/ws'])
  })

  it.each([
    { name: 'the node of that path', folder: '/ws/src', src: ['d.ts'], Src: undefined },
    { name: 'nothing for a path that differs in case', folder: '/ws/SRC', src: undefined, Src: undefined },
    { name: 'the namesake that differs in case', folder: '/ws/Src', src: undefined, Src: ['d.ts'] },
  ])('loadChildren hangs the listing under $name', async ({ folder, src, Src }) => {
    const editor = useEditorStore()
    await editor.openWorkspace('/ws')
    editor.fileTree = [...editor.fileTree, { name: 'Src', path: '/ws/Src', is_dir: true }]
    await editor.loadChildren(folder)
    const children = (name: string) => editor.fileTree.find((n) => n.name === name)?.children?.map((n) => n.name)
    expect([children('src'), children('Src')]).toEqual([src, Src])
  })

  it('a folder listed again keeps the records of its unchanged entries, and its list when nothing changed', async () => {
    const editor = useEditorStore()
    await editor.openWorkspace('/ws')
    await editor.expandDir('/ws/src')
    const src = () => editor.fileTree.find((n) => n.name === 'src')!
    const first = src().children
    await editor.loadChildren('/ws/src')
    expect(src().children).toBe(first)
    putFile('/ws/src/e.ts', 'new')
    await editor.loadChildren('/ws/src')
    expect(
      src()
        .children!.map((n) => n.name)
        .sort(),
    ).toEqual(['d.ts', 'e.ts'])
    expect(src().children!.find((n) => n.name === 'd.ts')).toBe(first!.find((n) => n.name === 'd.ts'))
  })

  it.each([
    { name: 'a changed size', change: { size: 2 }, kept: false },
    { name: 'a changed write time', change: { modified: 9 }, kept: false },
    { name: 'a file that became a folder', change: { is_dir: true }, kept: false },
    { name: 'no change', change: {}, kept: true },
  ])('an entry listed again with $name keeps its record: $kept', ({ change, kept }) => {
    const loaded = { name: 'lib', path: '/w/lib', is_dir: false, size: 1, modified: 5, children: null }
    const previous = [loaded, { name: 'x', path: '/w/x', is_dir: false, size: 3, modified: 5 }]
    const listed = [
      { ...loaded, ...change },
      { ...previous[1], size: 4 },
    ]
    const merged = keepUnchangedEntries(previous, listed)
    expect(merged[0] === loaded).toBe(kept)
    expect(merged[1]).toBe(listed[1])
  })

  it('an unchanged folder listed again keeps the children it had listed', () => {
    const folder = {
      name: 'sub',
      path: '/w/sub',
      is_dir: true,
      children: [{ name: 'a', path: '/w/sub/a', is_dir: false }],
    }
    const merged = keepUnchangedEntries([folder], [{ name: 'sub', path: '/w/sub', is_dir: true, children: null }])
    expect(merged[0].children).toEqual([{ name: 'a', path: '/w/sub/a', is_dir: false }])
  })

  it('gotoLine raises its event only with an active tab', async () => {
    const seen: unknown[] = []
    const listener = (e: Event) => seen.push((e as CustomEvent).detail)
    window.addEventListener('velto:goto-line', listener)
    const editor = useEditorStore()
    editor.gotoLine(3)
    await editor.openFile('/ws/a.ts', 'a.ts')
    editor.gotoLine(12)
    window.removeEventListener('velto:goto-line', listener)
    expect(seen).toEqual([{ tabId: 'tab:/ws/a.ts', line: 12 }])
  })
})

describe('files changed on disk', () => {
  // Something other than the editor rewrites the file (a checkout, a build, the terminal).
  const changeOutside = (text = 'from outside') => putFile('/ws/a.ts', text)

  it.each([
    {
      name: 'clean, unchanged',
      edit: false,
      disk: 'same',
      answer: null,
      outcome: 'saved',
      file: 'alpha',
      tab: 'alpha',
      dirty: false,
      conflict: false,
    },
    {
      name: 'clean, changed',
      edit: false,
      disk: 'changed',
      answer: null,
      outcome: 'reloaded',
      file: 'from outside',
      tab: 'from outside',
      dirty: false,
      conflict: false,
    },
    {
      name: 'clean, deleted',
      edit: false,
      disk: 'deleted',
      answer: null,
      outcome: 'skipped',
      file: undefined,
      tab: 'alpha',
      dirty: false,
      conflict: true,
    },
    {
      name: 'modified, unchanged',
      edit: true,
      disk: 'same',
      answer: null,
      outcome: 'saved',
      file: 'mine',
      tab: 'mine',
      dirty: false,
      conflict: false,
    },
    {
      name: 'modified, changed, overwrite',
      edit: true,
      disk: 'changed',
      answer: 'confirm',
      outcome: 'saved',
      file: 'mine',
      tab: 'mine',
      dirty: false,
      conflict: false,
    },
    {
      name: 'modified, changed, reload',
      edit: true,
      disk: 'changed',
      answer: 'alternate',
      outcome: 'reloaded',
      file: 'from outside',
      tab: 'from outside',
      dirty: false,
      conflict: false,
    },
    {
      name: 'modified, changed, cancel',
      edit: true,
      disk: 'changed',
      answer: 'cancel',
      outcome: 'cancelled',
      file: 'from outside',
      tab: 'mine',
      dirty: true,
      conflict: true,
    },
    {
      name: 'modified, deleted, save again',
      edit: true,
      disk: 'deleted',
      answer: 'confirm',
      outcome: 'saved',
      file: 'mine',
      tab: 'mine',
      dirty: false,
      conflict: false,
    },
    {
      name: 'modified, deleted, cancel',
      edit: true,
      disk: 'deleted',
      answer: 'cancel',
      outcome: 'cancelled',
      file: undefined,
      tab: 'mine',
      dirty: true,
      conflict: true,
    },
  ] as const)(
    'a save of a tab $name: $outcome',
    async ({ edit, disk, answer, outcome, file, tab, dirty, conflict }) => {
      const asked = answering(...(answer ? [answer] : []))
      const editor = await openAll('a.ts')
      if (edit) editor.setTabContent('tab:/ws/a.ts', 'mine')
      if (disk === 'changed') changeOutside()
      if (disk === 'deleted') files.delete('/ws/a.ts')
      expect((await editor.saveTab('tab:/ws/a.ts')).outcome).toBe(outcome)
      expect(files.get('/ws/a.ts')).toBe(file)
      expect(editor.activeTab).toMatchObject({ content: tab, dirty, conflict })
      expect(asked).toHaveLength(answer ? 1 : 0)
    },
  )

  it('a file changed by the same size within the same second still counts as changed', async () => {
    answering('cancel')
    const editor = await openAll('a.ts')
    editor.setTabContent('tab:/ws/a.ts', 'mine')
    // The same size, and a write time that differs only below the second.
    const stat = handlers.get_file_info
    handlers.get_file_info = (a) => {
      const answer = stat(a) as { data: { modified_nsec?: number } }
      if (clock > 6) answer.data.modified_nsec = 5
      return answer
    }
    try {
      changeOutside('ALPHA')
      writeTimes.set('/ws/a.ts', writeTimes.get('/ws/a.ts')! - 1)
      expect((await editor.saveTab('tab:/ws/a.ts')).outcome).toBe('cancelled')
      expect(files.get('/ws/a.ts')).toBe('ALPHA')
    } finally {
      handlers.get_file_info = stat
    }
  })

  it.each([
    { name: 'a clean tab takes the new text', edit: false, content: 'from outside', conflict: false },
    { name: 'a modified tab keeps its text and is marked', edit: true, content: 'mine', conflict: true },
  ])('brought to the front after a change, $name', async ({ edit, content, conflict }) => {
    const editor = await openAll('a.ts', 'c.txt')
    if (edit) editor.setTabContent('tab:/ws/a.ts', 'mine')
    changeOutside()
    editor.activeTabId = 'tab:/ws/a.ts'
    await vi.waitFor(() => expect(editor.activeTab?.content).toBe(content))
    await editor.checkTabsOnDisk()
    expect(editor.activeTab).toMatchObject({ content, dirty: edit, conflict })
    expect(sent('write_file')).toHaveLength(0)
  })

  it('a change that comes while a check finds nothing is looked at once that check ends', async () => {
    const editor = await openAll('a.ts')
    // The first look answers what the file was before the change, after the change is made.
    const stat = handlers.get_file_info
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    handlers.get_file_info = async (a) => {
      const before = stat(a)
      handlers.get_file_info = stat
      await gate
      return before
    }
    try {
      const first = editor.checkTabsOnDisk()
      await vi.waitFor(() => expect(handlers.get_file_info).toBe(stat))
      changeOutside()
      await editor.checkTabsOnDisk()
      release()
      await first
      await vi.waitFor(() =>
        expect(editor.activeTab).toMatchObject({ content: 'from outside', dirty: false, conflict: false }),
      )
    } finally {
      handlers.get_file_info = stat
    }
  })

  it('open files are watched while a tab shows them, and a reported change reaches the tab at once', async () => {
    const listeners = new Map<string, (payload: unknown) => void>()
    transport.subscribe = async (name, callback) => void listeners.set(name, callback)
    const editor = await openAll('a.ts', 'c.txt', 'a.ts')
    await vi.waitFor(() => expect(sent('watch_dir')).toEqual([{ path: '/ws/a.ts' }, { path: '/ws/c.txt' }]))
    changeOutside()
    listeners.get('fs:file-changed')?.({ path: '/ws/a.ts' })
    await vi.waitFor(() =>
      expect(editor.tabs.find((t) => t.id === 'tab:/ws/a.ts')).toMatchObject({ content: 'from outside', dirty: false }),
    )
    editor.setTabContent('tab:/ws/c.txt', 'mine')
    putFile('/ws/c.txt', 'theirs')
    listeners.get('fs:file-changed')?.({ path: '/ws/c.txt' })
    await vi.waitFor(() =>
      expect(editor.tabs.find((t) => t.id === 'tab:/ws/c.txt')).toMatchObject({
        content: 'mine',
        dirty: true,
        conflict: true,
      }),
    )
    await editor.closeTab('tab:/ws/a.ts')
    await vi.waitFor(() => expect(sent('unwatch_dir')).toEqual([{ path: '/ws/a.ts' }]))
    expect(sent('write_file')).toHaveLength(0)
  })

  // The old path's watch reports the editor's own rename before the tab follows it; that used to
  // mark the tab as changed on disk.
  it('a move by the editor marks no tab; the moved tab still follows its file after it', async () => {
    const listeners = new Map<string, (payload: unknown) => void>()
    transport.subscribe = async (name, callback) => void listeners.set(name, callback)
    const editor = await openAll('a.ts')
    await vi.waitFor(() => expect(sent('watch_dir')).toEqual([{ path: '/ws/a.ts' }]))
    await editor.whileMoving(['/ws/a.ts', '/ws/z.ts'], async () => {
      files.set('/ws/z.ts', files.get('/ws/a.ts')!)
      writeTimes.set('/ws/z.ts', writeTimes.get('/ws/a.ts')!)
      files.delete('/ws/a.ts')
      listeners.get('fs:file-changed')?.({ path: '/ws/a.ts' })
      // What a check would see before the tab follows: no file at the old path.
      await vi.advanceTimersByTimeAsync(10)
      retargetTabs(editor, '/ws/a.ts', '/ws/z.ts')
    })
    await vi.waitFor(() => expect(sent('watch_dir')).toContainEqual({ path: '/ws/z.ts' }))
    await editor.checkTabsOnDisk()
    const moved = () => editor.tabs.find((t) => t.id === 'tab:/ws/z.ts')
    expect([moved()?.content, !!moved()?.conflict]).toEqual(['alpha', false])
    putFile('/ws/z.ts', 'from outside')
    listeners.get('fs:file-changed')?.({ path: '/ws/z.ts' })
    await vi.waitFor(() => expect([moved()?.content, !!moved()?.conflict]).toEqual(['from outside', false]))
  })

  it('a change is named in the one spelling the native side watches, and reaches the tab that spells it otherwise', async () => {
    const listeners = new Map<string, (payload: unknown) => void>()
    transport.subscribe = async (name, callback) => void listeners.set(name, callback)
    putFile('/ws//src/./d.ts', 'delta')
    const editor = useEditorStore()
    await editor.openFile('/ws//src/./d.ts', 'd.ts')
    await vi.waitFor(() => expect(sent('watch_dir')).toEqual([{ path: '/ws/src/d.ts' }]))
    putFile('/ws//src/./d.ts', 'from outside')
    listeners.get('fs:file-changed')?.({ path: '/ws/src/d.ts' })
    await vi.waitFor(() => expect(editor.activeTab).toMatchObject({ content: 'from outside', dirty: false }))
  })

  // At the system's limit of watches the native side refuses the watch; the tab is then looked at
  // when the window gets the focus and before a save, as for every tab.
  it('a file that cannot be watched is still checked on focus and before a save', async () => {
    handlers.watch_dir = () => ({
      ok: false,
      error: { code: 'IO_ERROR', message: "IO error: the system's limit of file watches is reached" },
    })
    const asked = answering('cancel')
    try {
      const editor = await openAll('a.ts', 'c.txt')
      await vi.waitFor(() => expect(sent('watch_dir')).toHaveLength(2))
      editor.setTabContent('tab:/ws/c.txt', 'mine')
      changeOutside()
      putFile('/ws/c.txt', 'theirs')
      await editor.checkTabsOnDisk()
      expect(editor.tabs.find((t) => t.id === 'tab:/ws/a.ts')).toMatchObject({ content: 'from outside', dirty: false })
      expect((await editor.saveTab('tab:/ws/c.txt')).outcome).toBe('cancelled')
      expect(asked).toEqual(['fileSafety.changedMessage'])
      expect(files.get('/ws/c.txt')).toBe('theirs')
    } finally {
      delete handlers.watch_dir
    }
  })

  it('Ctrl+S reaching two handlers asks once and writes nothing when cancelled', async () => {
    const asked = answering('cancel', 'cancel')
    const editor = await openAll('a.ts')
    editor.setTabContent('tab:/ws/a.ts', 'mine')
    changeOutside()
    const results = await Promise.all([editor.saveTab('tab:/ws/a.ts'), editor.saveTab('tab:/ws/a.ts')])
    expect(results.map((r) => r.outcome)).toEqual(['cancelled', 'cancelled'])
    expect(asked).toEqual(['fileSafety.changedMessage'])
    expect(sent('write_file')).toHaveLength(0)
  })

  it('saving all writes the modified text tabs only, never a viewer tab or a clean tab', async () => {
    putFile('/ws/logo.png', 'PNG')
    const editor = await openAll('a.ts', 'c.txt', 'logo.png')
    editor.setTabContent('tab:/ws/c.txt', 'mine')
    await editor.saveAllTabs()
    expect(sent('write_file')).toEqual([{ path: '/ws/c.txt', content: 'mine', create_if_not_exists: false }])
    expect(await editor.saveTab('tab:/ws/logo.png')).toEqual({ outcome: 'skipped' })
    expect(files.get('/ws/logo.png')).toBe('PNG')
  })

  it('closing a modified tab whose file changed asks, and cancelling keeps the tab open', async () => {
    answering('cancel')
    const editor = await openAll('a.ts')
    editor.setTabContent('tab:/ws/a.ts', 'mine')
    changeOutside()
    await editor.closeTab('tab:/ws/a.ts')
    expect(editor.tabs.map((t) => t.id)).toEqual(['tab:/ws/a.ts'])
    expect(editor.closedTabs).toHaveLength(0)
    expect(files.get('/ws/a.ts')).toBe('from outside')
  })

  it.each([
    { answer: 'cancel', workspace: '', tabs: ['tab:/ws/a.ts'], kept: 0 },
    { answer: 'confirm', workspace: '/ws', tabs: [], kept: 1 },
  ] as const)(
    'a save that fails before another folder opens asks; $answer',
    async ({ answer, workspace, tabs, kept }) => {
      const asked = answering(answer)
      const editor = await openAll('a.ts')
      editor.setTabContent('tab:/ws/a.ts', 'mine')
      readOnly.add('/ws/a.ts')
      await editor.openWorkspace('/ws')
      expect(asked).toEqual(['fileSafety.keptMessage'])
      expect(editor.workspacePath).toBe(workspace)
      expect(editor.tabs.map((t) => t.id)).toEqual(tabs)
      expect(editor.closedTabs.filter((t) => t.content === 'mine' && t.dirty)).toHaveLength(kept)
    },
  )

  it('quitting saves every modified tab first and asks about one that fails', async () => {
    const asked = answering('cancel')
    const editor = await openAll('a.ts', 'c.txt')
    editor.setTabContent('tab:/ws/a.ts', 'mine')
    editor.setTabContent('tab:/ws/c.txt', 'also mine')
    readOnly.add('/ws/c.txt')
    expect(await editor.settleAllTabs('quit')).toBe(false)
    expect(files.get('/ws/a.ts')).toBe('mine')
    expect(asked).toEqual(['fileSafety.quitMessage'])
    readOnly.clear()
    expect(await editor.settleAllTabs('quit')).toBe(true)
    expect(files.get('/ws/c.txt')).toBe('also mine')
  })
})

describe('saves that fail', () => {
  function recording(...answers: Answer[]) {
    const asked: Question[] = []
    vi.spyOn(useQuestionsStore(), 'ask').mockImplementation(async (question) => {
      asked.push(question)
      return answers.shift() ?? 'cancel'
    })
    return asked
  }

  it('Ctrl+S that fails says so once, with the native error, even when two handlers got the key', async () => {
    const asked = recording('cancel')
    const editor = await openAll('a.ts')
    editor.setTabContent('tab:/ws/a.ts', 'mine')
    readOnly.add('/ws/a.ts')
    const results = await Promise.all([editor.saveAndTell('tab:/ws/a.ts'), editor.saveAndTell('tab:/ws/a.ts')])
    expect(results.map((r) => r.outcome)).toEqual(['failed', 'failed'])
    expect(asked.map((q) => [q.message, q.params?.error])).toEqual([
      ['fileSafety.failedMessage', 'IO error: Permission denied'],
    ])
    expect(editor.activeTab).toMatchObject({ content: 'mine', dirty: true })
  })

  it.each([
    ['zh-CN', '读写失败: Read-only file system (os error 30)'],
    ['en-US', 'Reading or writing failed: Read-only file system (os error 30)'],
  ])('a failed write is worded in %s from the key the native half sends', async (language, worded) => {
    const detail = 'Read-only file system (os error 30)'
    vi.spyOn(api.fs, 'writeFile').mockResolvedValue({
      ok: false,
      error: { code: 'IO_ERROR', message: `IO error: ${detail}`, key: 'IO_ERROR', params: { detail } },
    })
    i18n.global.locale.value = language as typeof i18n.global.locale.value
    try {
      const editor = await openAll('a.ts')
      editor.setTabContent('tab:/ws/a.ts', 'mine')
      expect(await editor.saveTab('tab:/ws/a.ts')).toEqual({ outcome: 'failed', error: worded })
    } finally {
      i18n.global.locale.value = 'zh-CN'
    }
  })

  it('"save again" in that question saves once the fault is gone', async () => {
    const asked = recording('confirm')
    const editor = await openAll('a.ts')
    editor.setTabContent('tab:/ws/a.ts', 'mine')
    readOnly.add('/ws/a.ts')
    vi.mocked(useQuestionsStore().ask).mockImplementationOnce(async (question) => {
      asked.push(question)
      readOnly.clear()
      return 'confirm'
    })
    expect((await editor.saveAndTell('tab:/ws/a.ts')).outcome).toBe('saved')
    expect(asked).toHaveLength(1)
    expect(files.get('/ws/a.ts')).toBe('mine')
  })

  it('auto-saves tell the first failure only; one that goes through starts it over', async () => {
    const asked = recording()
    const editor = await openAll('a.ts')
    readOnly.add('/ws/a.ts')
    for (const text of ['m1', 'm2', 'm3']) {
      editor.setTabContent('tab:/ws/a.ts', text)
      await editor.saveAndTell('tab:/ws/a.ts', false)
    }
    expect(asked).toHaveLength(1)
    readOnly.clear()
    editor.setTabContent('tab:/ws/a.ts', 'm4')
    await editor.saveAndTell('tab:/ws/a.ts', false)
    readOnly.add('/ws/a.ts')
    editor.setTabContent('tab:/ws/a.ts', 'm5')
    await editor.saveAndTell('tab:/ws/a.ts', false)
    expect(asked).toHaveLength(2)
    expect(files.get('/ws/a.ts')).toBe('m4')
  })

  it('the questions default to what loses nothing: cancel for a conflict, save again for a failure', async () => {
    const asked = recording('cancel', 'cancel')
    const editor = await openAll('a.ts')
    editor.setTabContent('tab:/ws/a.ts', 'mine')
    putFile('/ws/a.ts', 'theirs')
    await editor.saveTab('tab:/ws/a.ts')
    await editor.reloadTab('tab:/ws/a.ts', true)
    editor.setTabContent('tab:/ws/a.ts', 'mine')
    readOnly.add('/ws/a.ts')
    expect(await editor.settleAllTabs('quit')).toBe(false)
    expect(asked.map((q) => [q.message, q.defaultAnswer, q.alternateLabel])).toEqual([
      ['fileSafety.changedMessage', 'cancel', 'fileSafety.reload'],
      ['fileSafety.quitMessage', 'alternate', 'fileSafety.saveRetry'],
    ])
  })
})

describe('the UI session', () => {
  it('writes file tabs only, 500 ms after the last change, with the panel sizes', async () => {
    const editor = useEditorStore()
    editor.openSettingsTab()
    document.documentElement.style.setProperty('--sidebar-width', '312px')
    document.documentElement.style.setProperty('--terminal-height', '180px')
    await editor.openFile('/ws/a.ts', 'a.ts')
    await editor.openFile('/ws/b.md', 'b.md')
    await vi.advanceTimersByTimeAsync(499)
    expect(localStorage.getItem(SESSION_KEY)).toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(JSON.parse(localStorage.getItem(SESSION_KEY)!)).toEqual({
      workspacePath: '',
      tabs: [
        { path: '/ws/a.ts', name: 'a.ts' },
        { path: '/ws/b.md', name: 'b.md' },
      ],
      activeTabId: 'tab:/ws/b.md',
      sidebarWidth: 312,
      terminalHeight: 180,
    })
  })

  // A previewed file's script may stop the page before the timer fires: the preview flushes first.
  it('a flush writes a waiting change at once, and nothing when none waits', async () => {
    const editor = useEditorStore()
    editor.flushSession()
    expect(localStorage.getItem(SESSION_KEY)).toBeNull()
    await editor.openFile('/ws/a.ts', 'a.ts')
    await editor.openFile('/ws/b.md', 'b.md')
    editor.flushSession()
    expect(JSON.parse(localStorage.getItem(SESSION_KEY)!).tabs.map((t: { name: string }) => t.name)).toEqual([
      'a.ts',
      'b.md',
    ])
    localStorage.removeItem(SESSION_KEY)
    await vi.advanceTimersByTimeAsync(500)
    expect(localStorage.getItem(SESSION_KEY)).toBeNull()
  })

  it('restores the workspace, the tabs that still open, the active tab and the sizes', async () => {
    localStorage.setItem(
      SESSION_KEY,
      JSON.stringify({
        workspacePath: '/ws',
        tabs: [
          { path: '/ws/a.ts', name: 'a.ts' },
          { path: '/ws/gone.ts', name: 'gone.ts' },
          { path: '/ws/c.txt', name: 'c.txt' },
        ],
        activeTabId: 'tab:/ws/a.ts',
        sidebarWidth: 300,
      }),
    )
    const editor = useEditorStore()
    expect(await editor.restoreSession()).toBe(true)
    expect(editor.workspacePath).toBe('/ws')
    expect(editor.tabs.map((t) => t.name)).toEqual(['a.ts', 'c.txt'])
    expect(editor.activeTabId).toBe('tab:/ws/a.ts')
    expect(document.documentElement.style.getPropertyValue('--sidebar-width')).toBe('300px')
  })

  // The restore reads each file in turn: a tab the user brings to the front meanwhile keeps it.
  it.each([
    { what: "the session's own tab comes to the front", user: '', front: 'tab:/ws/c.txt' },
    { what: 'a tab the user opened meanwhile keeps the front', user: 'during', front: 'special:settings' },
    { what: 'a tab the user opened before keeps the front', user: 'before', front: 'special:settings' },
  ])('restored tabs open behind the one shown: $what', async ({ user, front }) => {
    localStorage.setItem(
      SESSION_KEY,
      JSON.stringify({
        workspacePath: '/ws',
        tabs: [
          { path: '/ws/a.ts', name: 'a.ts' },
          { path: '/ws/c.txt', name: 'c.txt' },
          { path: '/ws/b.md', name: 'b.md' },
        ],
        activeTabId: 'tab:/ws/c.txt',
      }),
    )
    const editor = useEditorStore()
    const shown: string[] = []
    watch(
      () => editor.activeTabId,
      (id) => shown.push(id),
      { flush: 'sync' },
    )
    let open!: () => void
    readGate = new Promise((resolve) => (open = resolve))
    if (user === 'before') editor.openSettingsTab()
    const restoring = editor.restoreSession()
    await vi.waitFor(() => expect(sent('read_file')).toHaveLength(1))
    if (user === 'during') editor.openSettingsTab()
    open()
    expect(await restoring).toBe(true)
    expect(editor.tabs.filter((t) => t.kind === 'file').map((t) => t.name)).toEqual(['a.ts', 'c.txt', 'b.md'])
    expect(editor.activeTabId).toBe(front)
    expect(shown).toEqual(user ? ['special:settings'] : ['tab:/ws/c.txt'])
  })

  it.each([
    { what: 'too wide and too low', sidebarWidth: 5000, terminalHeight: 20, sidebar: '600px', terminal: '100px' },
    { what: 'too narrow and too high', sidebarWidth: 10, terminalHeight: 900, sidebar: '180px', terminal: '600px' },
    { what: 'not numbers', sidebarWidth: '9999px', terminalHeight: null, sidebar: '250px', terminal: '240px' },
  ])(
    "restored panel sizes keep the resizers' limits: $what",
    async ({ sidebarWidth, terminalHeight, sidebar, terminal }) => {
      const root = document.documentElement.style
      root.setProperty('--sidebar-width', '250px')
      root.setProperty('--terminal-height', '240px')
      localStorage.setItem(
        SESSION_KEY,
        JSON.stringify({ workspacePath: '/ws', tabs: [], sidebarWidth, terminalHeight }),
      )
      expect(await useEditorStore().restoreSession()).toBe(true)
      expect(root.getPropertyValue('--sidebar-width')).toBe(sidebar)
      expect(root.getPropertyValue('--terminal-height')).toBe(terminal)
    },
  )

  it.each([
    { what: 'nothing saved', stored: null, result: false, workspace: '' },
    { what: 'no workspace', stored: '{"workspacePath":"","tabs":[]}', result: false, workspace: '' },
    { what: 'not JSON', stored: '{oops', result: false, workspace: '' },
    { what: 'tabs not a list', stored: '{"workspacePath":"/ws","tabs":5}', result: false, workspace: '' },
  ])('$what: restore gives $result', async ({ stored, result, workspace }) => {
    if (stored !== null) localStorage.setItem(SESSION_KEY, stored)
    const editor = useEditorStore()
    expect(await editor.restoreSession()).toBe(result)
    expect(editor.workspacePath).toBe(workspace)
  })

  it('a missing workspace folder still becomes the workspace; its files open no tabs', async () => {
    localStorage.setItem(
      SESSION_KEY,
      JSON.stringify({
        workspacePath: '/gone',
        tabs: [{ path: '/gone/a.ts', name: 'a.ts' }],
        activeTabId: 'tab:/gone/a.ts',
      }),
    )
    const editor = useEditorStore()
    expect(await editor.restoreSession()).toBe(true)
    expect(editor.workspacePath).toBe('/gone')
    expect(editor.fileTree).toEqual([])
    expect(editor.tabs).toEqual([])
    expect(sent('add_recent_workspace')).toEqual([{ path: '/gone' }])
    expect(console.error).toHaveBeenCalledWith(
      '[Editor] Failed to read directory:',
      expect.objectContaining({ code: 'NOT_FOUND' }),
    )
  })
})
