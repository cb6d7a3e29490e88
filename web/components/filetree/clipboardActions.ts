// Copy, cut and paste in the tree: copy and cut put one entry on the system clipboard and in the
// store's record; paste works out what the clipboard holds now and puts it into a folder.
import type { FileNode } from '../../ipc/types'
import { api } from '../../ipc'
import { freeCopyName } from '../../utils/pasteName'
import { resolvePasteSource, toSnapshot, type PasteSource } from './fileClipboard'
import { commandErrorText, errorText } from '../../utils'
import type { TreeContext } from './treeContext'
import { baseName, findNode } from './treePaths'

// A system paste that failed for many entries names this many of them.
const LISTED_FAILURES = 8

export interface ClipboardOptions {
  closeMenu: () => void
  pasteTarget: () => string
  reloadFolder: (folder: string) => Promise<void>
  reveal: (path: string) => Promise<void>
  showRow: (path: string) => Promise<void>
  setSelection: (paths: string[], anchor?: string) => void
  moveEntries: (paths: string[], folder: string) => Promise<boolean>
}

// The alert text for the entries a system paste could not place.
export function failedPasteList(failed: string[], t: TreeContext['t']): string {
  let message = failed.slice(0, LISTED_FAILURES).join('\n')
  if (failed.length > LISTED_FAILURES) message += `\n${t('fileTree.pasteMore', { count: failed.length })}`
  return message
}

export function useTreeClipboard(ctx: TreeContext, options: ClipboardOptions) {
  const { editor, t } = ctx

  // Only the one target entry is written, even with several rows selected.
  async function copyOrCut(node: FileNode, cut: boolean) {
    options.closeMenu()
    let seq = -1
    try {
      const res = await api.fs.setClipboardFiles([node.path], cut)
      if (res.ok) {
        const info = await api.fs.inspectClipboard()
        const s = (info.data as { seq?: unknown } | undefined)?.seq
        if (typeof s === 'number') seq = s
      }
    } catch (error) {
      console.warn('[FileTree] clipboard write failed:', error)
    }
    editor.setClipboard(node.path, cut ? 'cut' : 'copy', seq)
  }

  async function currentPasteSource(): Promise<PasteSource> {
    let snapshot = null
    try {
      const res = await api.fs.inspectClipboard()
      snapshot = res.ok ? toSnapshot(res.data) : null
    } catch {
      snapshot = null
    }
    const record = { path: editor.clipboardPath, mode: editor.clipboardMode, seq: editor.clipboardSeq }
    const { source, clear } = resolvePasteSource(record, snapshot)
    if (clear) editor.clearClipboard()
    return source
  }

  // Names already in the folder, for a copy that must not land on an existing entry.
  async function takenNames(folder: string): Promise<Set<string>> {
    const res = await api.fs.readDir(folder, 1)
    return new Set((res.ok && res.data ? res.data : []).map((n) => n.name))
  }

  async function pasteCopy(path: string, folder: string) {
    const name = baseName(path)
    const taken = await takenNames(folder)
    const free = freeCopyName(name, (n) => taken.has(n))
    const dest = `${folder}/${free}`
    const isDir = findNode(editor.fileTree, path)?.is_dir ?? (await api.fs.getFileInfo(path)).data?.is_dir
    // A folder copy lands under the folder with its own name, so a renamed folder copy goes
    // through the paste command, which picks the same free name.
    const res =
      isDir && free !== name
        ? await api.fs.pasteClipboardFiles(folder, [path])
        : await api.fs.copyPath(path, free === name ? folder : dest)
    const failed = isDir && free !== name ? ((res.data as { failed?: string[] } | undefined)?.failed ?? []) : []
    if (res.ok && failed.length === 0) {
      await options.reloadFolder(folder)
      await options.reveal(dest)
    } else {
      if (res.error?.code === 'IO_PARTIAL' || failed.length > 0) await options.reloadFolder(folder)
      ctx.alert(t('fileTree.pasteFailed', { message: res.error ? commandErrorText(res.error) : failed.join('\n') }))
    }
  }

  async function pasteSystemFiles(files: string[], folder: string) {
    const res = await api.fs.pasteClipboardFiles(folder, files)
    if (!res.ok) {
      console.warn('[FileTree] paste failed:', res.error)
      return
    }
    const data = (res.data ?? {}) as { pasted?: string[]; failed?: string[] }
    const pasted = data.pasted ?? []
    const failed = data.failed ?? []
    if (pasted.length > 0) {
      await options.reloadFolder(folder)
      options.setSelection([...pasted], pasted[0])
      await options.showRow(pasted[0])
    }
    if (failed.length > 0) ctx.alert(t('fileTree.pasteFailed', { message: failedPasteList(failed, t) }))
  }

  async function pasteInto(source: PasteSource, folder: string) {
    try {
      if (source.kind === 'app' && source.mode === 'copy') await pasteCopy(source.path, folder)
      else if (source.kind === 'app') {
        if (await options.moveEntries([source.path], folder)) editor.clearClipboard()
      } else if (source.kind === 'system') await pasteSystemFiles(source.files, folder)
    } catch (error) {
      ctx.alert(t('fileTree.pasteError', { message: errorText(error) }))
    }
  }

  // Ctrl+V: text goes into the active code editor, entries into the paste target.
  async function pasteFromKeys() {
    const source = await currentPasteSource()
    if (source.kind === 'none') return
    if (source.kind === 'text') {
      const view = editor.activeEditorView as {
        focus?: () => void
        dispatch?: (spec: unknown) => void
        state?: { replaceSelection: (t: string) => unknown }
      } | null
      if (view?.state && view.dispatch) {
        view.focus?.()
        view.dispatch(view.state.replaceSelection(source.text))
      }
      return
    }
    const folder = options.pasteTarget()
    if (folder) await pasteInto(source, folder)
  }

  async function pasteFromMenu(folder: string) {
    options.closeMenu()
    if (!folder) return
    const source = await currentPasteSource()
    if (source.kind === 'text' || source.kind === 'none') return
    await pasteInto(source, folder)
  }

  return { copyOrCut, pasteFromKeys, pasteFromMenu, pasteInto }
}
