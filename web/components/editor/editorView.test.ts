// A file's language comes while the file is read, not once its tab is shown.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createInterfaceTranslator } from '../../i18n'
import { api } from '../../ipc'
import { useEditorStore } from '../../stores/editor'
import { languageEntry } from '../../editor/languages'
import EditorView from './EditorView.vue'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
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
    await vi.waitFor(() => expect(languageEntry(key)!.ready()).toBeDefined(), { timeout: 5000 })
    expect(editor.tabs).toEqual([])
  })
})
