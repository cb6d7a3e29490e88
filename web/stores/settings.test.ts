import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { api } from '../ipc'
import { useTransport } from '../shell'
import { skippedSections, UPDATE_WAIT_MS, useSettingsStore } from './settings'
import { settingsRecord } from './settingsRecord.testing'
import { useFakeTransport } from '../shell/transport.testing'

const saved = {
  editor: {
    fontFamily: 'Mono',
    fontSize: 16,
    tabSize: 2,
    insertSpaces: false,
    autoSaveInterval: 30,
    autoSaveOnBlur: false,
    largeFileThresholdMb: 9,
  },
  ui: {
    theme: 'dark',
    language: 'en-US',
    sidebarWidth: 300,
    terminalHeight: 200,
    showLineNumbers: false,
    showMinimap: false,
  },
  terminal: { defaultShell: '/bin/bash', fontFamily: 'Mono', fontSize: 12 },
  shortcuts: [],
  recentWorkspaces: [],
  skippedVersion: '0.2.0',
  terminalCommands: [],
  commandFilterList: ['ls'],
  hooks: { onAppStart: { enabled: true, mode: 'sequential', scripts: [] } },
  runCommandsByProject: {},
  environment: { envVars: [] },
}

let calls: Array<{ cmd: string; args: unknown }>
let handlers: Record<string, (args: unknown) => unknown>

beforeEach(() => {
  setActivePinia(createPinia())
  document.documentElement.className = ''
  calls = []
  handlers = {}
  useFakeTransport(async (cmd, payload) => {
    const args = (payload as { args?: unknown }).args
    calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) })
    const h = handlers[cmd]
    return h ? h(args) : { ok: true, data: null }
  })
})
afterEach(() => useTransport(null))

describe('settings store', () => {
  it('shows its defaults, then takes the loaded record whole and applies its theme', async () => {
    handlers.get_settings = () => ({ ok: true, data: saved })
    const s = useSettingsStore()
    expect([s.ui.showMinimap, s.terminal.scrollback, s.loaded]).toEqual([true, 5000, false])
    await s.init()
    expect(s.loaded).toBe(true)
    expect(s.editor.fontSize).toBe(16)
    expect(s.terminal.scrollback).toBeUndefined()
    expect(s.skippedVersion).toBe('0.2.0')
    // A trigger missing from the answer gets its defaults member by member.
    expect(s.hooks).toEqual({
      onAppStart: { enabled: true, mode: 'sequential', scripts: [] },
      onOpenFolder: { enabled: false, mode: 'parallel', scripts: [] },
    })
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(document.documentElement.dataset.theme).toBe('dark')
  })

  it.each([
    ['a failure envelope', () => ({ ok: false, error: { code: 'IO_ERROR', message: 'x' } }), false],
    [
      'a rejected call',
      () => {
        throw 'Command get_settings not found'
      },
      false,
    ],
    ['a client that throws', () => ({ ok: true, data: null }), true],
  ])('keeps its defaults after %s, is loaded and light', async (_what, answer, clientThrows) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    handlers.get_settings = answer
    if (clientThrows) vi.spyOn(api.settings, 'get').mockRejectedValueOnce(new Error('gone'))
    document.documentElement.classList.add('dark')
    const s = useSettingsStore()
    await s.init()
    expect([s.loaded, s.ui.showMinimap, s.terminal.scrollback]).toEqual([true, true, 5000])
    expect(document.documentElement.classList.contains('dark')).toBe(false)
    expect(document.documentElement.dataset.theme).toBe('light')
    // Defaults are a usable state: a warning, not an error in the log panel.
    const said = (spy: typeof warn) => spy.mock.calls.filter((c) => c[0] === 'Failed to load settings, using defaults:')
    expect([said(warn).length, said(error).length]).toEqual([clientThrows ? 1 : 0, 0])
  })

  it('an update asked for before loading has finished waits and merges into the saved section', async () => {
    let release!: () => void
    handlers.get_settings = () => new Promise((r) => (release = () => r({ ok: true, data: saved })))
    const s = useSettingsStore()
    const loading = s.init()
    const updating = s.updateEditor({ fontSize: 20 })
    const hooks = s.updateHooks({
      onAppStart: saved.hooks.onAppStart,
      onOpenFolder: { enabled: true, mode: 'parallel', scripts: [] },
    } as never)
    await Promise.resolve()
    expect(calls.map((c) => c.cmd)).toEqual(['get_settings'])
    release()
    await Promise.all([loading, updating, hooks])
    const editorUpdate = calls.find((c) => c.cmd === 'update_settings' && (c.args as { editor?: unknown }).editor)
    expect(editorUpdate?.args).toEqual({ editor: { ...saved.editor, fontSize: 20 } })
    expect(s.editor.fontSize).toBe(20)
  })

  it('an update with no init yet starts the load rather than send defaults', async () => {
    handlers.get_settings = () => ({ ok: true, data: saved })
    const s = useSettingsStore()
    await s.updateUi({ theme: 'light' })
    expect(calls.map((c) => c.cmd)).toEqual(['get_settings', 'update_settings'])
    expect(calls[1].args).toEqual({ ui: { ...saved.ui, theme: 'light' } })
  })

  it('quick updates go out one at a time, in the order asked, whatever order they would be answered in', async () => {
    handlers.get_settings = () => ({ ok: true, data: saved })
    const s = useSettingsStore()
    await s.init()
    let answerFirst: (value: unknown) => void = () => {}
    handlers.update_settings = (args) =>
      (args as { hooks?: unknown }).hooks
        ? new Promise((resolve) => {
            answerFirst = resolve
          })
        : { ok: true, data: { ...saved, ...(args as object) } }
    const first = s.updateHooks({ ...s.hooks, onAppStart: { ...s.hooks.onAppStart, enabled: false } })
    const second = s.updateUi({ theme: 'light' })
    // The second waits for the first's answer before it is sent: still one once the first is out
    // and the store has had a task to send more.
    await vi.waitFor(() => expect(calls.filter((c) => c.cmd === 'update_settings')).toHaveLength(1))
    await new Promise((resolve) => setTimeout(resolve))
    expect(calls.filter((c) => c.cmd === 'update_settings')).toHaveLength(1)
    answerFirst({ ok: true, data: saved })
    await Promise.all([first, second])
    expect(calls.filter((c) => c.cmd === 'update_settings').map((c) => Object.keys(c.args as object))).toEqual([
      ['hooks'],
      ['ui'],
    ])
  })

  it('an update that is never answered holds the later ones for a while, not forever', async () => {
    handlers.get_settings = () => ({ ok: true, data: saved })
    const s = useSettingsStore()
    await s.init()
    handlers.update_settings = (args) =>
      (args as { hooks?: unknown }).hooks
        ? new Promise(() => {})
        : { ok: true, data: { ...saved, ...(args as object) } }
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    try {
      void s.updateHooks({ ...s.hooks, onAppStart: { ...s.hooks.onAppStart, enabled: false } })
      const later = s.updateUi({ theme: 'light' })
      await vi.advanceTimersByTimeAsync(UPDATE_WAIT_MS - 100)
      expect(calls.filter((c) => c.cmd === 'update_settings')).toHaveLength(1)
      await vi.advanceTimersByTimeAsync(200)
      await expect(later).resolves.toEqual([])
      expect(calls.filter((c) => c.cmd === 'update_settings').map((c) => Object.keys(c.args as object))).toEqual([
        ['hooks'],
        ['ui'],
      ])
    } finally {
      vi.useRealTimers()
    }
  })

  it('updateSettings takes only sections with a value but sends the object unchanged', async () => {
    handlers.get_settings = () => ({ ok: true, data: saved })
    const s = useSettingsStore()
    await s.init()
    await s.updateSettings({ skippedVersion: '', commandFilterList: ['cd'] })
    expect([s.skippedVersion, s.commandFilterList]).toEqual(['0.2.0', ['cd']])
    expect(calls.at(-1)).toEqual({ cmd: 'update_settings', args: { skippedVersion: '', commandFilterList: ['cd'] } })
  })

  it('reset takes the answered sections but keeps the skipped version, exclusions and the theme', async () => {
    handlers.get_settings = () => ({ ok: true, data: saved })
    handlers.reset_settings = () => ({
      ok: true,
      data: { ...saved, ui: { ...saved.ui, theme: 'light' }, skippedVersion: '', hooks: undefined },
    })
    const s = useSettingsStore()
    await s.init()
    s.setSkippedVersion('0.9.0')
    s.addExcludedPath('/w/dist')
    await s.reset()
    expect([s.skippedVersion, s.excludedPaths, s.ui.theme]).toEqual(['0.9.0', ['/w/dist'], 'light'])
    expect(s.hooks.onAppStart.enabled).toBe(false)
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(calls.find((c) => c.cmd === 'update_settings')?.args).toEqual({ skippedVersion: '0.9.0' })
  })

  it('excludes build folders of the project, one level down too', async () => {
    const dir = (path: string) => ({ name: path.split('\\').pop()!, path, is_dir: true })
    handlers.read_dir = (args) => {
      const path = (args as { path: string }).path
      if (path === 'C:\\w\\app') return { ok: true, data: [dir('C:\\w\\app\\target'), dir('C:\\w\\app\\src')] }
      return { ok: false, error: { code: 'IO_ERROR', message: 'denied' } }
    }
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const s = useSettingsStore()
    await s.autoExcludeByProjectType('C:\\w', [
      dir('C:\\w\\node_modules'),
      dir('C:\\w\\app'),
      dir('C:\\w\\locked'),
      { name: 'dist', path: 'C:\\w\\dist', is_dir: false },
    ])
    expect(s.excludedPaths).toEqual(['C:\\w\\node_modules', 'C:\\w\\app\\target'])
  })

  it('a second-level scan that throws is a warning and keeps the first-level exclusions', async () => {
    vi.spyOn(api.fs, 'readDir').mockRejectedValueOnce('gone')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const s = useSettingsStore()
    await s.autoExcludeByProjectType('/w', [
      { name: 'node_modules', path: '/w/node_modules', is_dir: true },
      { name: 'app', path: '/w/app', is_dir: true },
    ])
    expect(s.excludedPaths).toEqual(['/w/node_modules'])
    expect(warn).toHaveBeenCalledWith('[Settings] autoExclude second-level scan failed:', 'gone')
    expect(error).not.toHaveBeenCalled()
  })

  it.each([
    { path: '/w/src', excluded: true, itself: true },
    { path: '/w/src/', excluded: true, itself: true },
    { path: '/w/src/lib', excluded: true, itself: false },
    { path: '/w/src/lib/deep/a.ts', excluded: true, itself: false },
    { path: '/w/srcx', excluded: false, itself: false },
    { path: '/w/src.bak', excluded: false, itself: false },
    { path: '/w/Src', excluded: false, itself: false },
    { path: '/w', excluded: false, itself: false },
  ])('with /w/src excluded, $path is excluded: $excluded, listed itself: $itself', ({ path, excluded, itself }) => {
    const s = useSettingsStore()
    s.addExcludedPath('/w/src')
    expect(s.isPathExcluded(path)).toBe(excluded)
    expect(s.isExcludedItself(path)).toBe(itself)
  })

  it('adds a folder once and removes it by the same rule', () => {
    const s = useSettingsStore()
    s.addExcludedPath('/w/dist')
    s.addExcludedPath('/w/dist/')
    s.addExcludedPath('/w/Dist')
    expect(s.excludedPaths).toEqual(['/w/dist', '/w/Dist'])
    s.removeExcludedPath('/w/dist/')
    expect(s.excludedPaths).toEqual(['/w/Dist'])
  })
})

describe('sections the native side did not take', () => {
  const stored = settingsRecord({})
  it.each([
    {
      name: 'an editor section taken whole',
      sent: { editor: { ...stored.editor, fontSize: 20 } },
      answer: { editor: { ...stored.editor, fontSize: 20 } },
      skipped: [],
    },
    {
      name: 'a font size of 14.5',
      sent: { editor: { ...stored.editor, fontSize: 14.5 } },
      answer: {},
      skipped: ['editor'],
    },
    { name: 'an emptied number field', sent: { ui: { ...stored.ui, sidebarWidth: '' } }, answer: {}, skipped: ['ui'] },
    {
      name: 'a member the native side does not keep',
      sent: { terminal: { ...stored.terminal, scrollback: 5000 } },
      answer: {},
      skipped: [],
    },
    {
      name: 'a member left out that has a default',
      sent: { hooks: { onAppStart: stored.hooks.onAppStart } },
      answer: {},
      skipped: [],
    },
    {
      name: 'one of two sections',
      sent: { editor: { ...stored.editor, tabSize: -1 }, ui: { ...stored.ui, theme: 'dark' } },
      answer: { ui: { ...stored.ui, theme: 'dark' } },
      skipped: ['editor'],
    },
    {
      name: 'a list entry dropped',
      sent: { terminalCommands: [{ command: 'ls', count: 1, lastUsed: 0, pinned: false }] },
      answer: {},
      skipped: ['terminalCommands'],
    },
    {
      name: 'a map entry dropped',
      sent: { runCommandsByProject: { '/w': [] } },
      answer: {},
      skipped: ['runCommandsByProject'],
    },
    {
      name: 'no record in the answer',
      sent: { editor: { ...stored.editor, fontSize: 1.5 } },
      answer: null,
      skipped: [],
    },
  ])('$name: $skipped', ({ sent, answer, skipped }) => {
    expect(skippedSections(sent as never, answer === null ? null : settingsRecord(answer))).toEqual(skipped)
  })

  it('a section that was not taken is answered and takes back what is saved', async () => {
    handlers.get_settings = () => ({ ok: true, data: settingsRecord({}) })
    handlers.update_settings = () => ({ ok: true, data: settingsRecord({}) })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const s = useSettingsStore()
    await s.init()
    expect(await s.updateEditor({ fontSize: 14.5 })).toEqual(['editor'])
    expect(s.editor.fontSize).toBe(14)
    expect(await s.updateUi({ theme: 'light' })).toEqual([])
  })
})
