// The inline create row: at the root or inside a folder, one at a time.
import { computed, reactive } from 'vue'
import { api } from '../../ipc'
import { commandErrorText, errorText } from '../../utils'
import type { TreeContext } from './treeContext'
import { findNode, samePath } from './treePaths'

export interface CreateOptions {
  isExpanded: (path: string) => boolean
  closeMenu: () => void
  reloadFolder: (folder: string) => Promise<void>
  reveal: (path: string) => Promise<void>
}

export function useInlineCreate(ctx: TreeContext, options: CreateOptions) {
  const { editor, workspace, t } = ctx
  // `seq` tells one create row from the next, so a finished create cannot close a row started after it.
  const creating = reactive({ type: null as 'file' | 'folder' | null, name: '', target: '', busy: false, seq: 0 })
  const rootCreating = computed(
    () => !!creating.type && (!creating.target || samePath(creating.target, workspace.value)),
  )

  // The row shows inside the folder once its children are in: a folder that is closed, or whose
  // last listing failed, is opened and listed first, and a listing that fails ends the create
  // with its message rather than leave an invisible row silencing the tree's keys.
  async function startCreate(type: 'file' | 'folder', folder: string) {
    options.closeMenu()
    const seq = ++creating.seq
    creating.busy = false
    creating.type = type
    creating.name = ''
    creating.target = folder
    if (!folder || samePath(folder, workspace.value)) return
    if (options.isExpanded(folder) && findNode(editor.fileTree, folder)?.children) return
    const failure = await editor.expandDir(folder)
    if (!failure || creating.seq !== seq) return
    endCreate()
    ctx.alert(t('fileTree.createFailed', { message: failure.message || t('update.unknownError') }))
  }

  function endCreate() {
    creating.busy = false
    creating.type = null
    creating.name = ''
    creating.target = ''
  }

  async function confirmCreate(raw: string) {
    const name = raw.trim()
    const folder = creating.target || workspace.value
    if (!name || !folder) {
      cancelCreate()
      return
    }
    if (creating.busy) return
    creating.busy = true
    const seq = creating.seq
    const isDir = creating.type === 'folder'
    const full = `${folder}/${name}`
    try {
      const res = await api.fs.createFile(full, isDir)
      if (res.ok) {
        await options.reloadFolder(folder)
        await options.reveal(full)
        if (!isDir) void editor.openFile(full, name)
      } else {
        const message =
          res.error?.code === 'ALREADY_EXISTS'
            ? t('fileTree.exists')
            : commandErrorText(res.error) || t('update.unknownError')
        ctx.alert(t('fileTree.createFailed', { message }))
      }
    } catch (error) {
      ctx.alert(t('fileTree.createError', { message: errorText(error) }))
    } finally {
      if (creating.seq === seq) endCreate()
    }
  }

  function cancelCreate() {
    if (!creating.busy) endCreate()
  }

  return { creating, rootCreating, startCreate, confirmCreate, cancelCreate }
}
