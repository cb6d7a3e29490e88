// Relisting the tree: a folder after a change, the whole tree at once or debounced, and again
// whenever the window regains the focus.
import type { Ref } from 'vue'
import { api } from '../../ipc'
import type { FileNode } from '../../ipc/types'
import { getCurrentWindow, type UnlistenFn } from '../../shell'
import type { EditorStore } from './treeContext'
import { samePath } from './treePaths'

export const REFRESH_DELAY_MS = 300
// Expanded folders are relisted this many at a time, one animation frame apart.
const RELOAD_BATCH = 5

export function useTreeRefresh(editor: EditorStore, workspace: Readonly<Ref<string>>) {
  let refreshTimer: ReturnType<typeof setTimeout> | null = null
  let unlistenFocus: UnlistenFn | null = null
  // Set once the tree is gone: a subscription that is only now set up is ended at once.
  let stopped = false

  async function reloadFolder(folder: string) {
    if (!folder || samePath(folder, workspace.value)) await refreshTree(true)
    else await editor.loadChildren(folder)
  }

  async function refreshTree(forced = false) {
    if (!workspace.value) return
    if (refreshTimer !== null) clearTimeout(refreshTimer)
    refreshTimer = null
    if (forced) {
      await reloadWorkspaceTree(editor)
      return
    }
    refreshTimer = setTimeout(async () => {
      refreshTimer = null
      const root = workspace.value
      if (!root) return
      const res = await api.fs.readDir(root, 1)
      if (!res.ok || !res.data) return
      editor.fileTree = res.data
      const dirs = [...editor.expandedDirs]
      for (let i = 0; i < dirs.length; i += RELOAD_BATCH) {
        await Promise.all(dirs.slice(i, i + RELOAD_BATCH).map((d) => editor.loadChildren(d)))
        await new Promise((resolve) => requestAnimationFrame(() => resolve(null)))
      }
    }, REFRESH_DELAY_MS)
  }

  async function refreshOnFocus() {
    try {
      const unlisten = await getCurrentWindow().onFocusChanged((event) => {
        if (event.payload) void refreshTree()
      })
      if (stopped) unlisten()
      else unlistenFocus = unlisten
    } catch (error) {
      console.warn('[FileTree] focus subscription failed:', error)
    }
  }

  function stopRefresh() {
    stopped = true
    unlistenFocus?.()
    unlistenFocus = null
    if (refreshTimer !== null) clearTimeout(refreshTimer)
  }

  return { reloadFolder, refreshTree, refreshOnFocus, stopRefresh }
}

interface TreeHolder {
  workspacePath: string
  fileTree: FileNode[]
  expandedDirs: Set<string>
  loadChildren(path: string): Promise<unknown>
}

const depth = (path: string) => path.split('/').length

// The workspace listed again and every expanded folder reloaded, so the tree shows the disk as it
// is now with the same folders open (also the palette's "刷新文件树", the window event
// "velto:refresh-tree"); the selection and the expansion live in the editor store and stay.
export async function reloadWorkspaceTree(editor: TreeHolder): Promise<void> {
  const root = editor.workspacePath
  if (!root) return
  const listed = await api.fs.readDir(root, 1)
  // A failed listing keeps the tree; a workspace changed meanwhile is not overwritten.
  if (!listed.ok || !listed.data || editor.workspacePath !== root) return
  editor.fileTree = listed.data
  // Parents before their children: a folder's node exists only once its parent is loaded.
  for (const dir of [...editor.expandedDirs].sort((a, b) => depth(a) - depth(b))) await editor.loadChildren(dir)
}
