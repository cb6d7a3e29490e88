import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createInterfaceTranslator } from '../../i18n'
import { useEditorStore, type EditorTab } from '../../stores/editor'
import EditorTabs from './EditorTabs.vue'

// The test page has no layout: the row is as wide as its labels, 10 px a character, and shows 100 px.
const ROW_WIDTH = 100
function layOut(row: HTMLElement) {
  Object.defineProperty(row, 'clientWidth', { configurable: true, get: () => ROW_WIDTH })
  Object.defineProperty(row, 'scrollWidth', {
    configurable: true,
    get: () =>
      Math.max(
        ROW_WIDTH,
        [...row.querySelectorAll('.tab-label')].reduce((sum, l) => sum + 10 * (l.textContent ?? '').length, 0),
      ),
  })
}

const tab = (name: string): EditorTab => ({
  id: `tab:/w/${name}`,
  path: `/w/${name}`,
  name,
  content: '',
  dirty: false,
  encoding: 'utf-8',
  lineCount: 1,
  language: 'plaintext',
  cursorLine: 1,
  cursorColumn: 1,
  scrollTop: 0,
  kind: 'file',
})

let wrapper: VueWrapper | null = null
beforeEach(() => setActivePinia(createPinia()))
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

async function strip(names: string[]) {
  const editor = useEditorStore()
  editor.tabs = names.map(tab)
  wrapper = mount(EditorTabs, { global: { plugins: [createInterfaceTranslator()] }, attachTo: document.body })
  layOut(wrapper.get('.tabs-row').element as HTMLElement)
  // The row scrolls: the buttons are recomputed from the layout above.
  await wrapper.get('.tabs-row').trigger('scroll')
  return editor
}
// The strip reads its layout once a frame.
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(null)))
const rightEnabled = () => !(wrapper!.get('.tabs-scroll-right').element as HTMLButtonElement).disabled

describe('tab strip scroll buttons', () => {
  it.each([
    {
      change: 'a rename to a longer name',
      names: ['a.ts', 'b.ts'],
      act: (tabs: EditorTab[]) => (tabs[0].name = 'a-much-longer-name.ts'),
      before: false,
      after: true,
    },
    {
      change: 'a rename to a shorter name',
      names: ['a.ts', 'a-long-name.ts'],
      act: (tabs: EditorTab[]) => (tabs[1].name = 'b'),
      before: true,
      after: false,
    },
    {
      change: 'a tab replaced by a longer one',
      names: ['a.ts', 'b.ts'],
      act: (tabs: EditorTab[]) => tabs.splice(0, 1, tab('another-long-name.ts')),
      before: false,
      after: true,
    },
    {
      change: 'an edit that changes no label',
      names: ['a.ts', 'b.ts'],
      act: (tabs: EditorTab[]) => (tabs[0].content = 'typed'),
      before: false,
      after: false,
    },
  ])('are recomputed after $change', async ({ names, act, before, after }) => {
    const editor = await strip(names)
    expect(rightEnabled()).toBe(before)
    act(editor.tabs)
    await flushPromises()
    await frame()
    expect(rightEnabled()).toBe(after)
  })
})
