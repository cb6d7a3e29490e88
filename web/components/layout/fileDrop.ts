// Files and folders dropped from the desktop: a folder becomes the workspace, files open in tabs.
import { api } from '../../ipc'

interface DropTarget {
  openWorkspace(path: string): Promise<void>
  openFile(path: string, name: string): Promise<void>
}

// The full path when the web view gives one, else the relative path, else the bare name.
export function droppedItemPaths(items: DataTransferItemList): string[] {
  const paths: string[] = []
  for (const item of Array.from(items)) {
    if (item.kind !== 'file') continue
    const file = item.getAsFile() as (File & { path?: string }) | null
    if (!file) continue
    const path = file.path || file.webkitRelativePath || file.name
    if (path) paths.push(path)
  }
  return paths
}

function nameOf(path: string): string {
  const piece = path.split('/').pop() ?? ''
  return piece === '' ? path : piece
}

export async function handleDroppedPaths(paths: string[], target: DropTarget): Promise<void> {
  for (const path of paths) {
    try {
      const res = await api.fs.getFileInfo(path)
      if (!res.ok || !res.data) continue
      if (res.data.is_dir) {
        await target.openWorkspace(path)
        return
      }
      await target.openFile(path, nameOf(path))
    } catch (error) {
      console.warn('[DragDrop] Failed to handle:', path, error)
    }
  }
}
