// Deleting one entry or the whole selection, each behind the confirmation dialog.
import { reactive, type Ref } from 'vue'
import type { FileNode } from '../../ipc/types'
import { api } from '../../ipc'
import type { TreeContext } from './treeContext'
import { isWithinPath, parentOf } from './treePaths'

export interface DeleteOptions {
  selection: Readonly<Ref<string[]>>
  setSelection: (paths: string[], anchor?: string) => void
  closeMenu: () => void
  reloadFolder: (folder: string) => Promise<void>
  refreshTree: () => Promise<void>
}

export function useTreeDelete(ctx: TreeContext, options: DeleteOptions) {
  const { editor, t } = ctx
  const confirmState = reactive({
    visible: false,
    title: '',
    message: '',
    warning: '',
    confirmLabel: '',
    confirming: false,
    action: null as null | (() => void | Promise<void>),
  })

  function askConfirm(title: string, message: string, action: () => void | Promise<void>) {
    Object.assign(confirmState, {
      visible: true,
      title,
      message,
      warning: t('contextMenu.deleteConfirmWarning'),
      confirmLabel: '',
      confirming: false,
      action,
    })
  }

  async function removeEntry(node: FileNode) {
    const res = await api.fs.deletePath(node.path, node.is_dir)
    if (!res.ok) {
      console.warn('[FileTree] delete failed:', res.error)
      return
    }
    await options.reloadFolder(parentOf(node.path))
    editor.closeTabsByPath(node.path)
  }

  // Only the tabs of what is gone are closed: a tab whose delete failed keeps its edits.
  async function removeEntries(paths: string[]) {
    if (holdsWorkspace(paths)) {
      ctx.alert(t('fileTree.deleteRootRefused'))
      return
    }
    for (const path of paths) {
      try {
        const res = await api.fs.deletePath(path, true)
        if (res.ok) editor.closeTabsByPath(path)
        else console.warn('[FileTree] delete failed:', path, res.error)
      } catch (error) {
        console.warn('[FileTree] delete failed:', path, error)
      }
    }
    void options.refreshTree()
    options.setSelection([], '')
  }

  function deleteNode(node: FileNode) {
    options.closeMenu()
    const key = node.is_dir ? 'contextMenu.deleteConfirmFolder' : 'contextMenu.deleteConfirmFile'
    askConfirm(t('contextMenu.deleteConfirmTitle'), t(key, { name: node.name }), () => removeEntry(node))
  }

  // The project folder itself, or a folder above it, is never deleted from the tree.
  function holdsWorkspace(paths: string[]): boolean {
    return !!ctx.workspace.value && paths.some((path) => isWithinPath(ctx.workspace.value, path))
  }

  function bulkDelete() {
    options.closeMenu()
    const paths = [...options.selection.value]
    if (holdsWorkspace(paths)) {
      ctx.alert(t('fileTree.deleteRootRefused'))
      return
    }
    askConfirm(t('contextMenu.deleteConfirmTitle'), t('contextMenu.bulkDeleteConfirm', { count: paths.length }), () =>
      removeEntries(paths),
    )
  }

  async function onConfirm() {
    const action = confirmState.action
    confirmState.visible = false
    confirmState.action = null
    try {
      await action?.()
    } catch (error) {
      console.warn('[FileTree] confirmed action failed:', error)
    }
  }

  function onCancelConfirm() {
    confirmState.visible = false
    confirmState.action = null
  }

  return { confirmState, deleteNode, bulkDelete, removeEntry, removeEntries, onConfirm, onCancelConfirm }
}
