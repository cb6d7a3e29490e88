import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { EditorView } from '@codemirror/view'
import { language } from '@codemirror/language'
import { createInterfaceTranslator } from '../../i18n'
import { useTransport } from '../../shell'
import { useFakeTransport } from '../../shell/transport.testing'
import { useEditorStore, type EditorTab } from '../../stores/editor'
import CodeEditor from './CodeEditor.vue'

let wrapper: VueWrapper | null = null
let pinia: ReturnType<typeof createPinia>

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  useFakeTransport(async () => ({ ok: true, data: null }))
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  useTransport(null)
})

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))

// Reading the scrolling element's offset makes the engine lay out the text at once: a keystroke
// must not, the editor's own measuring before the frame reads it instead.
describe('the scroll offset kept for the tab', () => {
  it('is read with the editor\u2019s measuring, not while a keystroke is handled, and reaches the tab', async () => {
    const store = useEditorStore()
    const text = Array.from({ length: 80 }, (_, i) => `const value${i} = ${i}`).join('\n')
    store.tabs.push({
      id: 'tab:/a.ts',
      path: '/a.ts',
      name: 'a.ts',
      content: text,
      dirty: false,
      encoding: 'utf-8',
      lineCount: 80,
      kind: 'file',
      language: 'ts',
      cursorLine: 1,
      cursorColumn: 1,
      scrollTop: 0,
    } as EditorTab)
    const tab = store.tabs[0]
    store.activeTabId = tab.id
    wrapper = mount(CodeEditor, {
      props: { tab },
      attachTo: document.body,
      global: { plugins: [pinia, createInterfaceTranslator('en-US')] },
    })
    await vi.waitFor(() => expect(store.activeEditorView).toBeTruthy())
    const v = store.activeEditorView as EditorView
    let reads = 0
    Object.defineProperty(v.scrollDOM, 'scrollTop', {
      configurable: true,
      get: () => (reads++, 120),
      set: () => undefined,
    })
    for (let i = 0; i < 5; i++) {
      v.dispatch({ changes: { from: 0, insert: 'a' }, userEvent: 'input.type' })
      expect(reads).toBe(0)
    }
    for (let i = 0; i < 3; i++) await frame()
    expect(store.tabs[0].scrollTop).toBe(120)
  })
})

// The first file of a language: its package is loading beside the read. A file's own editor waits
// for it and is coloured in its first view; the editor beside a preview shows the text at once.
describe('the first view of a language', () => {
  it.each([
    { who: 'a file of its own', pane: false, shownAtMount: false, colouredWhenBuilt: true },
    { who: 'the editor beside a preview', pane: true, shownAtMount: true, colouredWhenBuilt: false },
  ])('in $who', async ({ pane, shownAtMount, colouredWhenBuilt }) => {
    // The package's module is at hand, so only the editor's own waiting is timed.
    await import('@codemirror/lang-python')
    const store = useEditorStore()
    // Each view as it is built, and whether it was coloured then.
    const built: Array<{ view: EditorView; coloured: boolean }> = []
    const register = store.registerEditor
    store.registerEditor = (id, handle) => {
      const view = handle as EditorView
      built.push({ view, coloured: view.state.facet(language) !== null })
      register(id, handle)
    }
    const name = pane ? 'pane.py' : 'own.py'
    store.tabs.push({
      id: `tab:/${name}`,
      path: `/${name}`,
      name,
      content: 'def answer():\n    return 42\n',
      dirty: false,
      encoding: 'utf-8',
      lineCount: 2,
      kind: 'file',
      language: 'py',
      cursorLine: 1,
      cursorColumn: 1,
      scrollTop: 0,
    } as EditorTab)
    const tab = store.tabs[0]
    store.activeTabId = tab.id
    // The cases share the language's entry: the second is made its first view again.
    const { languageEntry } = await import('../../editor/languages')
    languageEntry('py')!.used = false
    wrapper = mount(CodeEditor, {
      props: { tab, pane },
      attachTo: document.body,
      global: { plugins: [pinia, createInterfaceTranslator('en-US')] },
    })
    expect(built.length).toBe(shownAtMount ? 1 : 0)
    await vi.waitFor(() => expect(built.length).toBe(1))
    expect(built[0].coloured).toBe(colouredWhenBuilt)
    await vi.waitFor(() => expect(built[0].view.state.facet(language)).not.toBeNull())
  })
})
