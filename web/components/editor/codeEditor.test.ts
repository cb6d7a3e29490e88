import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { EditorView } from '@codemirror/view'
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
      id: 'tab:/a.ts', path: '/a.ts', name: 'a.ts', content: text, dirty: false, encoding: 'utf-8', lineCount: 80,
      kind: 'file', language: 'ts', cursorLine: 1, cursorColumn: 1, scrollTop: 0,
    } as EditorTab)
    const tab = store.tabs[0]
    store.activeTabId = tab.id
    wrapper = mount(CodeEditor, { props: { tab }, attachTo: document.body, global: { plugins: [pinia, createInterfaceTranslator('en-US')] } })
    const v = store.activeEditorView as EditorView
    expect(v).toBeTruthy()
    let reads = 0
    Object.defineProperty(v.scrollDOM, 'scrollTop', { configurable: true, get: () => (reads++, 120), set: () => undefined })
    for (let i = 0; i < 5; i++) {
      v.dispatch({ changes: { from: 0, insert: 'a' }, userEvent: 'input.type' })
      expect(reads).toBe(0)
    }
    for (let i = 0; i < 3; i++) await frame()
    expect(store.tabs[0].scrollTop).toBe(120)
  })
})
