import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useTransport, type EventCallback, type Transport } from '../shell'
import { useEditorStore } from '../stores/editor'
import { registerCliListeners } from './listeners'

let subscribers: Map<string, EventCallback>
let writes: string[]

beforeEach(() => {
  setActivePinia(createPinia())
  subscribers = new Map()
  writes = []
  const fake: Transport = {
    kind: 'http',
    call: async (cmd, payload) => {
      const args = (payload as { args?: Record<string, unknown> }).args ?? {}
      if (cmd === 'read_file') return { ok: true, data: { content: 'x', encoding: 'utf-8', line_count: 1 } }
      if (cmd === 'get_file_info')
        return { ok: true, data: { name: 'a.ts', path: args.path, is_dir: false, size: 1, modified: 1 } }
      if (cmd === 'write_file') {
        writes.push(args.path as string)
        return { ok: true, data: { size: 1, modified: 1 } }
      }
      return cmd === 'plugin:event|listen' ? 1 : { ok: true, data: null }
    },
    subscribe: async (event, callback) => void subscribers.set(event, callback),
    unsubscribe: () => {},
    fileUrl: (p) => p,
  }
  useTransport(fake)
})
afterEach(() => useTransport(null))

// The bridge's own events; the editor store listens for file changes besides.
const bridgeEvents = () => [...subscribers.keys()].filter((name) => name.startsWith('cli:'))

async function emit(event: string, payload?: unknown) {
  subscribers.get(event)?.(payload)
  await vi.waitFor(() => Promise.resolve())
}

describe('command-line bridge events', () => {
  it('open, save and close files by their exact path; unknown buttons only warn', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'log').mockImplementation(() => {})
    registerCliListeners()
    await vi.waitFor(() => expect(bridgeEvents()).toHaveLength(7))
    const editor = useEditorStore()
    await emit('cli:open_file', { path: 'C:\\w\\a.ts', name: 'a.ts' })
    await vi.waitFor(() => expect(editor.tabs).toHaveLength(1))
    editor.setTabContent('tab:C:\\w\\a.ts', 'y')
    await emit('cli:save_file', 'C:/w/a.ts')
    await emit('cli:close_file', 'c:\\w\\a.ts')
    expect(writes).toEqual([])
    expect(editor.tabs).toHaveLength(1)
    await emit('cli:click_button', 'Save')
    expect(warn).toHaveBeenCalledWith('[CLI] Unknown button ID:', 'Save')
    await emit('cli:click_button', 'save_all')
    await vi.waitFor(() => expect(writes).toEqual(['C:\\w\\a.ts']))
    editor.openSettingsTab()
    editor.setTabContent('tab:C:\\w\\a.ts', 'z')
    await emit('cli:close_all_files')
    // The modified tab goes once its text is written.
    await vi.waitFor(() => expect(writes).toEqual(['C:\\w\\a.ts', 'C:\\w\\a.ts']))
    await vi.waitFor(() => expect(editor.tabs).toHaveLength(0))
  })

  it.each(['new_file', 'new_folder', 'toggle_sidebar', 'toggle_terminal', 'toggle_log_panel'])(
    'the button %s is known and changes nothing: no warning, no window event, no tab',
    async (id) => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
      vi.spyOn(console, 'log').mockImplementation(() => {})
      const dispatched = vi.spyOn(window, 'dispatchEvent')
      registerCliListeners()
      await vi.waitFor(() => expect(bridgeEvents()).toHaveLength(7))
      const editor = useEditorStore()
      await emit('cli:click_button', id)
      expect(warn).not.toHaveBeenCalled()
      expect(dispatched).not.toHaveBeenCalled()
      expect(editor.tabs).toHaveLength(0)
    },
  )
})
