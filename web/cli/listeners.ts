// The command-line bridge's requests arrive as events and become editor-store calls. Each
// listener ends when the request is done, and fails with the bridge's words when it could not be:
// the bridge answers its client only then (the host hands the page the request once it has every
// key typed before it, so a save writes what the editor showed when it was asked).
import { listen } from '../shell'
import { useEditorStore } from '../stores/editor'
import type { SaveResult } from '../stores/tabSaving'

// Recognised, so they raise no warning, but nothing in the interface acts on them.
const IDLE_BUTTONS: ReadonlySet<string> = new Set([
  'new_file',
  'new_folder',
  'toggle_sidebar',
  'toggle_terminal',
  'toggle_log_panel',
])

// What a save of the named tab did, in the bridge's words when it wrote nothing. The user is told
// of a failure as after any background save, and the bridge does not wait for that question.
function notSaved(name: string, result: SaveResult): string | null {
  if (result.outcome === 'failed') return `“${name}” was not saved: ${result.error ?? 'the write failed'}`
  if (result.outcome === 'cancelled')
    return `“${name}” was not saved: the file changed on disk and it was not overwritten`
  return null
}

function fail(problems: (string | null)[]): void {
  const said = problems.filter((p): p is string => p !== null)
  if (said.length > 0) throw new Error(said.join('; '))
}

async function saveTabs(ids: string[]): Promise<void> {
  const editor = useEditorStore()
  const named = ids.map((id) => ({ id, name: editor.tabs.find((t) => t.id === id)?.name ?? id }))
  const results = await Promise.all(named.map(({ id }) => editor.saveAndTell(id, false, false)))
  fail(results.map((result, i) => notSaved(named[i].name, result)))
}

async function closeTabs(ids: string[]): Promise<void> {
  const editor = useEditorStore()
  await Promise.all(ids.map((id) => editor.closeTab(id)))
  fail(
    ids.map((id) => {
      const left = editor.tabs.find((t) => t.id === id)
      return left ? `“${left.name}” was not closed` : null
    }),
  )
}

const dirtyTabs = () =>
  useEditorStore()
    .tabs.filter((t) => t.dirty)
    .map((t) => t.id)

export async function clickCliButton(id: string): Promise<void> {
  const editor = useEditorStore()
  if (id === 'save') {
    if (editor.activeTab) await saveTabs([editor.activeTab.id])
  } else if (id === 'save_all') {
    await saveTabs(dirtyTabs())
  } else if (id === 'close_tab') {
    if (editor.activeTab) await closeTabs([editor.activeTab.id])
  } else if (!IDLE_BUTTONS.has(id)) {
    console.warn('[CLI] Unknown button ID:', id)
  }
}

export function registerCliListeners(): void {
  const editor = useEditorStore()
  void listen<string>('cli:open_folder', async ({ payload }) => {
    console.log('[CLI] open_folder:', payload)
    await editor.openWorkspace(payload)
    if (editor.workspacePath !== payload) throw new Error(`the folder ${payload} was not opened`)
  })
  void listen<{ path: string; name: string }>('cli:open_file', async ({ payload }) => {
    console.log('[CLI] open_file:', payload?.path, payload?.name)
    await editor.openFile(payload.path, payload.name)
    if (!editor.tabs.some((t) => t.id === `tab:${payload.path}`)) throw new Error(`${payload.path} could not be opened`)
  })
  void listen<string>('cli:close_file', ({ payload }) => {
    console.log('[CLI] close_file:', payload)
    return closeTabs([`tab:${payload}`])
  })
  void listen('cli:close_all_files', () => {
    console.log('[CLI] close_all_files')
    return closeTabs(editor.tabs.map((t) => t.id))
  })
  void listen<string>('cli:save_file', ({ payload }) => {
    console.log('[CLI] save_file:', payload)
    const id = `tab:${payload}`
    return editor.tabs.some((t) => t.id === id) ? saveTabs([id]) : undefined
  })
  void listen('cli:save_all_files', () => {
    console.log('[CLI] save_all_files')
    return saveTabs(dirtyTabs())
  })
  void listen<string>('cli:click_button', ({ payload }) => {
    console.log('[CLI] click_button:', payload)
    return clickCliButton(payload)
  })
  console.log('[CLI] Event listeners registered')
}
