// The command-line bridge's requests arrive as events and become editor-store calls.
import { listen } from '../shell'
import { useEditorStore } from '../stores/editor'

// Recognised, so they raise no warning, but nothing in the interface acts on them.
const IDLE_BUTTONS: ReadonlySet<string> = new Set(['new_file', 'new_folder', 'toggle_sidebar', 'toggle_terminal', 'toggle_log_panel'])

export function clickCliButton(id: string): void {
  const editor = useEditorStore()
  if (id === 'save') {
    if (editor.activeTab) void editor.saveAndTell(editor.activeTab.id, false)
  } else if (id === 'save_all') {
    void editor.saveAllTabs()
  } else if (id === 'close_tab') {
    if (editor.activeTab) void editor.closeTab(editor.activeTab.id)
  } else if (!IDLE_BUTTONS.has(id)) {
    console.warn('[CLI] Unknown button ID:', id)
  }
}

export function registerCliListeners(): void {
  const editor = useEditorStore()
  void listen<string>('cli:open_folder', ({ payload }) => {
    console.log('[CLI] open_folder:', payload)
    void editor.openWorkspace(payload)
  })
  void listen<{ path: string; name: string }>('cli:open_file', ({ payload }) => {
    console.log('[CLI] open_file:', payload?.path, payload?.name)
    void editor.openFile(payload.path, payload.name)
  })
  void listen<string>('cli:close_file', ({ payload }) => {
    console.log('[CLI] close_file:', payload)
    void editor.closeTab(`tab:${payload}`)
  })
  void listen('cli:close_all_files', () => {
    console.log('[CLI] close_all_files')
    for (const tab of [...editor.tabs]) void editor.closeTab(tab.id)
  })
  void listen<string>('cli:save_file', ({ payload }) => {
    console.log('[CLI] save_file:', payload)
    void editor.saveAndTell(`tab:${payload}`, false)
  })
  void listen('cli:save_all_files', () => {
    console.log('[CLI] save_all_files')
    void editor.saveAllTabs()
  })
  void listen<string>('cli:click_button', ({ payload }) => {
    console.log('[CLI] click_button:', payload)
    clickCliButton(payload)
  })
  console.log('[CLI] Event listeners registered')
}
