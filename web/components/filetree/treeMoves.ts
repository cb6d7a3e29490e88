// Moving entries into a folder, by drag and drop or by pasting a cut entry. Moves never copy;
// a move that would land on itself, inside itself or on an existing name is refused before
// anything is renamed.
import { api } from '../../ipc'
import { retargetTabs } from './tabRetarget'
import { commandErrorText, errorText } from '../../utils'
import type { TreeContext } from './treeContext'
import { baseName, isWithinPath, parentOf, samePath } from './treePaths'

export type MoveRefusal = 'fileTree.moveSameFolder' | 'fileTree.moveIntoItself'

// Why the paths cannot move into the folder (the message key), or null when they can.
export function moveRefusal(paths: string[], folder: string): MoveRefusal | null {
  if (paths.length === 1 && samePath(parentOf(paths[0]), folder)) return 'fileTree.moveSameFolder'
  for (const path of paths) {
    if (samePath(path, folder)) return 'fileTree.moveSameFolder'
    if (isWithinPath(folder, path)) return 'fileTree.moveIntoItself'
  }
  return null
}

export interface MoveOptions {
  reloadFolder: (folder: string) => Promise<void>
  reveal: (path: string) => Promise<void>
}

export function useTreeMoves(ctx: TreeContext, options: MoveOptions) {
  const { editor, t } = ctx

  // True when every entry moved.
  async function moveEntries(paths: string[], folder: string): Promise<boolean> {
    if (paths.length === 0) return false
    const refusal = moveRefusal(paths, folder)
    if (refusal) {
      ctx.alert(t(refusal))
      return false
    }
    for (const path of paths) {
      try {
        const probe = await api.fs.getFileInfo(`${folder}/${baseName(path)}`)
        if (probe.ok) {
          ctx.alert(t('fileTree.moveExists'))
          return false
        }
      } catch {
        // A failed probe is no reason to refuse; the rename itself reports a real conflict.
      }
    }
    const parents: string[] = []
    const failures: string[] = []
    // The watches of the old paths report the moves before the tabs follow them.
    const dests = paths.map((path) => `${folder}/${baseName(path)}`)
    await editor.whileMoving([...paths, ...dests], async () => {
      for (const [i, path] of paths.entries()) {
        const res = await api.fs.renamePath(path, dests[i])
        if (res.ok) {
          parents.push(parentOf(path))
          retargetTabs(editor, path, dests[i])
        } else failures.push(`${baseName(path)}: ${commandErrorText(res.error)}`)
      }
    })
    for (const parent of parents) await options.reloadFolder(parent)
    await options.reloadFolder(folder)
    if (failures.length > 0) {
      ctx.alert(t('fileTree.moveFailed', { message: failures.join('; ') }))
      return false
    }
    await options.reveal(`${folder}/${baseName(paths[0])}`)
    return true
  }

  async function onDragMove(paths: string[], folder: string) {
    try {
      await moveEntries(paths, folder)
    } catch (error) {
      ctx.alert(t('fileTree.moveError', { message: errorText(error) }))
    }
  }

  return { moveEntries, onDragMove }
}
