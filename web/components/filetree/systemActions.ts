// Handing an entry to the rest of the desktop: its path as text, the file manager, a terminal.
import type { FileNode } from '../../ipc/types'
import { api } from '../../ipc'
import { errorText } from '../../utils'
import type { TreeContext } from './treeContext'
import { parentOf } from './treePaths'

// The command's message starts with the words of the alert itself; they are shown once.
const COMMAND_PREFIX = '打开文件管理器失败: '
const failureReason = (message: string) =>
  message.startsWith(COMMAND_PREFIX) ? message.slice(COMMAND_PREFIX.length) : message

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
            message: failureReason(res.error?.message ?? '') || t('update.unknownError'),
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
