// Handing an entry to the rest of the desktop: its path as text, the file manager, a terminal.
import type { CommandError, FileNode } from '../../ipc/types'
import { api } from '../../ipc'
import { commandErrorText, errorText } from '../../utils'
import type { TreeContext } from './treeContext'
import { parentOf } from './treePaths'

// The alert's own words say what failed; of the file manager's failure only its reason follows.
const failureReason = (error?: CommandError) =>
  error?.key === 'FILE_MANAGER_FAILED' ? (error.params?.reason ?? '') : commandErrorText(error)

export function useSystemActions(ctx: TreeContext, closeMenu: () => void) {
  const { t } = ctx

  function copyPathText(path: string) {
    void navigator.clipboard?.writeText(path).catch((error) => console.warn('[FileTree] copy path failed:', error))
    closeMenu()
  }

  async function openInExplorer(path: string) {
    closeMenu()
    try {
      const res = await api.fs.openInExplorer(path)
      if (!res.ok)
        ctx.alert(
          t('fileTree.openExplorerFailed', {
            message: failureReason(res.error) || t('update.unknownError'),
          }),
        )
    } catch (error) {
      ctx.alert(t('fileTree.openExplorerError', { message: errorText(error) }))
    }
  }

  // The terminal panel listens; a file opens its terminal in the file's folder.
  function openInTerminal(node: FileNode) {
    closeMenu()
    const cwd = node.is_dir ? node.path : parentOf(node.path)
    window.dispatchEvent(new CustomEvent('velto:open-terminal', { detail: { cwd } }))
  }

  return { copyPathText, openInExplorer, openInTerminal }
}
