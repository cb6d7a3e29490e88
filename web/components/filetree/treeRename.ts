// Inline rename of one entry; the row edits the name, this commits it.
import { ref } from 'vue'
import type { FileNode } from '../../ipc/types'
import { api } from '../../ipc'
import { retargetTabs } from './tabRetarget'
import { commandErrorText, errorText } from '../../utils'
import type { TreeContext } from './treeContext'
import { findNode, parentOf, samePath } from './treePaths'

export interface RenameOptions {
  closeMenu: () => void
  reloadFolder: (folder: string) => Promise<void>
}

export function useInlineRename(ctx: TreeContext, options: RenameOptions) {
  const { editor, t } = ctx
  const renamingPath = ref('')

  // An empty object ends renaming.
  function startRename(node: FileNode | Record<string, never>) {
    options.closeMenu()
    renamingPath.value = 'path' in node ? (node as FileNode).path : ''
  }

  // F2: rename the entry of that path when the tree shows it.
  function renameAt(path: string) {
    const node = findNode(editor.fileTree, path)
    if (node) renamingPath.value = node.path
  }

  async function finishRename(node: FileNode, name: string) {
    const parent = parentOf(node.path)
    const target = `${parent}/${name}`
    try {
      // The rename would replace an entry of that name; refuse it instead.
      const probe = await api.fs.getFileInfo(target).catch(() => null)
      if (probe?.ok && !samePath(target, node.path)) {
        ctx.alert(t('fileTree.renameFailed', { message: t('fileTree.exists') }))
        return
      }
      // The watch of the old path reports the rename before the tabs follow it.
      const res = await editor.whileMoving([node.path, target], async () => {
        const renamed = await api.fs.renamePath(node.path, target)
        if (renamed.ok) retargetTabs(editor, node.path, target)
        return renamed
      })
      if (res.ok) await options.reloadFolder(parent)
      else ctx.alert(t('fileTree.renameFailed', { message: commandErrorText(res.error) || t('update.unknownError') }))
    } catch (error) {
      ctx.alert(t('fileTree.renameError', { message: errorText(error) }))
    } finally {
      renamingPath.value = ''
    }
  }

  return { renamingPath, startRename, renameAt, finishRename }
}
