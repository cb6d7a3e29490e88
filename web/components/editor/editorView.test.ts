// A file's language comes while the file is read, not once its tab is shown.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createInterfaceTranslator } from '../../i18n'
import { api } from '../../ipc'
import { useEditorStore } from '../../stores/editor'
import { languageEntry } from '../../editor/languages'
import { fileViewStyles } from '../../idleWarmup'
import EditorView from './EditorView.vue'

// Each view's preparation as asked, by the view's module: a test waits on it, not on the clock.
const prepared = vi.hoisted(() => new Map<string, Promise<unknown>>())
vi.mock('./lazyView', async (original) => {
  const real = await original<typeof import('./lazyView')>()
  return {
    lazyView: (...args: Parameters<typeof real.lazyView>) => {
      const view = real.lazyView(...args)
      const prepare = () => {
        const coming = view.prepare()
        prepared.set(args[0], coming)
        return coming
      }
      return { ...view, prepare }
    },
  }
})

// The text styles each warm-up lays out.
const warmed = vi.hoisted(() => [] as Array<Array<{ family: string; size: number; weight: number }>>)
vi.mock('../../idleWarmup', async (original) => {
  const real = await original<typeof import('../../idleWarmup')>()
  return {
    ...real,
    warmUp: (...args: Parameters<typeof real.warmUp>) => {
      warmed.push(args[2] ?? real.warmupStyles())
      return real.warmUp(...args)
    },
  }
})

// A PDF's frame loads an empty page here.
vi.mock('../../shell', async (original) => ({
  ...(await original<typeof import('../../shell')>()),
  convertFileSrc: () => 'about:blank',
}))

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  prepared.clear()
  warmed.length = 0
  vi.restoreAllMocks()
})

describe('a file opened for the first time', () => {
  it.each([
    ['/w/main.ts', 'main.ts', 'ts'],
    ['/w/notes.md', 'notes.md', 'md'],
  ])('%s: the language package is loaded before the read has answered', async (path, name, key) => {
    setActivePinia(createPinia())
    // The read never answers: only what is asked for meanwhile can be ready.
    vi.spyOn(api.fs, 'getFileInfo').mockReturnValue(new Promise(() => {}))
    const editor = useEditorStore()
    wrapper = mount(EditorView, { global: { plugins: [createInterfaceTranslator()] } })
    expect(languageEntry(key)!.ready()).toBeUndefined()
    void editor.openFile(path, name)
    await vi.waitFor(() => expect(languageEntry(key)!.ready()).toBeDefined())
    expect(editor.tabs).toEqual([])
  })
})

// What a folder's opening prepares: the settings and the file views' text styles always, the
// Markdown view and its editor's language for a folder with a Markdown file at its top.
describe('a folder just opened', () => {
  const show = (names: string[]) => {
    setActivePinia(createPinia())
    const editor = useEditorStore()
    wrapper = mount(EditorView, { global: { plugins: [createInterfaceTranslator()] } })
    editor.workspacePath = '/w'
    editor.fileTree = names.map((name) => ({ name, path: `/w/${name}`, is_dir: name.endsWith('/') }))
    return editor
  }
  // The settings are prepared once the folder has been shown a while.
  const settingsPrepared = async () => {
    await vi.waitFor(() => expect(prepared.has('../settings/SettingsView.vue')).toBe(true))
    await prepared.get('../settings/SettingsView.vue')
  }

  it('leaves the Markdown view to its first file without Markdown at its top, and has the settings shown with their tab', async () => {
    const editor = show(['docs.md/', 'main.c'])
    await settingsPrepared()
    expect(warmed).toEqual([fileViewStyles()])
    expect(prepared.has('../viewers/MarkdownEditor.vue')).toBe(false)
    expect(languageEntry('md')!.used).toBe(false)
    editor.openSettingsTab()
    await nextTick()
    expect(wrapper!.find('.settings-view').exists()).toBe(true)
  })

  it('with a README: the Markdown view comes with its tab and its editor is coloured when built', async () => {
    vi.spyOn(api.fs, 'getFileInfo').mockResolvedValue({ ok: false, error: 'none' } as never)
    vi.spyOn(api.fs, 'readFile').mockResolvedValue({
      ok: true,
      data: { content: '# Notes\n', encoding: 'utf-8', line_count: 1 },
    } as never)
    const editor = show(['README.md', 'src/'])
    await vi.waitFor(() => expect(languageEntry('md')!.used).toBe(true))
    await editor.openFile('/w/README.md', 'README.md')
    await nextTick()
    expect(wrapper!.find('.markdown-editor .cm-editor').exists()).toBe(true)
    expect(wrapper!.find('.markdown-editor .cm-line span').exists()).toBe(true)
  })
})

// A PDF's tab shown again finds its viewer as it left it, not loading the file anew; once the tab
// closes the viewer goes.
describe('a PDF tab', () => {
  it('keeps its viewer while other tabs are in front, and lets it go when it closes', async () => {
    const settings = (window as unknown as { happyDOM: { settings: Record<string, unknown> } }).happyDOM.settings
    settings.enableIframePageLoading = true
    settings.disableIframePageLoading = false
    setActivePinia(createPinia())
    vi.spyOn(api.fs, 'getFileInfo').mockResolvedValue({ ok: true, data: { size: 5, is_dir: false } } as never)
    vi.spyOn(api.fs, 'readFile').mockResolvedValue({
      ok: true,
      data: { content: 'notes', encoding: 'utf-8', line_count: 1 },
    } as never)
    const editor = useEditorStore()
    wrapper = mount(EditorView, { global: { plugins: [createInterfaceTranslator()] }, attachTo: document.body })
    await editor.openFile('/w/notes.txt', 'notes.txt')
    await editor.openFile('/w/a.pdf', 'a.pdf')
    const frame = await vi.waitFor(
      () => {
        const found = wrapper!.find('iframe.pdf-frame')
        expect(found.exists()).toBe(true)
        return found.element
      },
      { timeout: 10_000 },
    )
    const behind = () =>
      ((frame as HTMLElement).closest('.pdf-viewer') as HTMLElement).classList.contains('kept-behind')
    for (const round of [1, 2, 3]) {
      editor.switchTab('prev')
      await vi.waitFor(() => expect(behind()).toBe(true))
      editor.switchTab('next')
      await vi.waitFor(() => expect(behind()).toBe(false))
      expect(
        wrapper!.findAll('iframe.pdf-frame').map((w) => w.element),
        `round ${round}`,
      ).toEqual([frame])
    }
    await editor.closeTab('tab:/w/a.pdf')
    await vi.waitFor(() => expect(wrapper!.find('.pdf-viewer').exists()).toBe(false))
    expect(frame.isConnected).toBe(false)
  })
})
