// What of the workbench only the page knows and the UI session does not keep: every tab kind in
// its order (the settings tab, diff tabs with their texts), the sidebar's view and the tree's
// expanded folders. The desktop host keeps it for a page it has to reload (one that stopped
// answering or whose process crashed), which then comes back as it was.
import { ref } from 'vue'
import type { DiffData, EditorTab } from './tab'

export type SidebarView = 'explorer' | 'search' | 'git'

// The sidebar's view, shared with the sidebar.
export const sidebarView = ref<SidebarView>('explorer')

interface ViewTab {
  kind: EditorTab['kind']
  path: string
  name: string
  diff?: DiffData
}

export interface PageView {
  tabs: ViewTab[]
  activeTabId: string
  sidebarView: SidebarView
  expandedDirs: string[]
}

interface ViewEditor {
  tabs: EditorTab[]
  activeTabId: string
  expandedDirs: Set<string>
  openFile(path: string, name: string, options?: { front?: boolean }): Promise<void>
  openSettingsTab(): void
  openDiffTab(diff: DiffData): void
  expandDir(path: string): Promise<unknown>
}

export function pageViewOf(editor: ViewEditor): PageView {
  return {
    tabs: editor.tabs.map((t) => ({
      kind: t.kind,
      path: t.path,
      name: t.name,
      ...(t.kind === 'diff' && t.diffData ? { diff: t.diffData } : {}),
    })),
    activeTabId: editor.activeTabId,
    sidebarView: sidebarView.value,
    expandedDirs: [...editor.expandedDirs],
  }
}

// After the session's own restore (the workspace and its file tabs): the other tabs come back,
// all in their old order, the old front tab in front, and the sidebar and tree as they were.
export async function restorePageView(editor: ViewEditor, text: string): Promise<void> {
  let view: PageView
  try {
    view = JSON.parse(text) as PageView
    if (!view || !Array.isArray(view.tabs)) return
  } catch {
    return
  }
  if (view.sidebarView === 'explorer' || view.sidebarView === 'search' || view.sidebarView === 'git')
    sidebarView.value = view.sidebarView
  const front = editor.activeTabId
  for (const tab of view.tabs) {
    if (tab.kind === 'settings') editor.openSettingsTab()
    else if (tab.kind === 'diff' && tab.diff) editor.openDiffTab(tab.diff)
    else if (tab.kind === 'file' && !editor.tabs.some((t) => t.path === tab.path))
      await editor.openFile(tab.path, tab.name, { front: false }).catch(() => {})
  }
  const place = new Map(view.tabs.map((t, i) => [t.kind === 'settings' ? 'settings' : `${t.kind}:${t.path}`, i]))
  const at = (t: EditorTab) => place.get(t.kind === 'settings' ? 'settings' : `${t.kind}:${t.path}`) ?? view.tabs.length
  editor.tabs.sort((a, b) => at(a) - at(b))
  editor.activeTabId = editor.tabs.some((t) => t.id === view.activeTabId) ? view.activeTabId : front
  // Parents before their children, each listed as it opens.
  for (const dir of [...(view.expandedDirs ?? [])].sort((a, b) => a.length - b.length)) {
    if (typeof dir === 'string') await editor.expandDir(dir).catch(() => {})
  }
}
