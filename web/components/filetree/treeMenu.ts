// The tree's context menu: where it is open and on what, and its items, built from the target
// each time it opens.
import { reactive } from 'vue'
import type { ContextMenuItem } from '../common/ContextMenu.vue'
import type { FileNode } from '../../ipc/types'
import { parentOf } from './treePaths'
import type { Translate } from './treeContext'

export function useTreeMenu() {
  // A null node is the workspace root or blank space.
  const menu = reactive({ visible: false, x: 0, y: 0, node: null as FileNode | null, parent: '' })

  function openMenu(node: FileNode | null, x: number, y: number) {
    menu.node = node
    menu.parent = node ? parentOf(node.path) : ''
    menu.x = x
    menu.y = y
    menu.visible = true
  }

  function closeMenu() {
    menu.visible = false
  }

  return { menu, openMenu, closeMenu }
}

export interface TreeMenuTarget {
  node: FileNode | null
  selectionSize: number
  workspace: string
  hasTerminal: boolean
  hasGit: boolean
  inGitRepo: boolean
  // Listed itself among the excluded folders: the exclude item then takes it off the list.
  isExcluded: (path: string) => boolean
  isGitignored: (node: FileNode) => boolean
}

export interface TreeMenuActions {
  create: (type: 'file' | 'folder', folder: string) => void
  bulkDelete: () => void
  bulkExclude: () => void
  copyOrCut: (node: FileNode, cut: boolean) => unknown
  copyPath: (path: string) => void
  paste: (folder: string) => unknown
  rename: (node: FileNode) => void
  delete: (node: FileNode) => void
  openInExplorer: (path: string) => unknown
  openInTerminal: (node: FileNode) => void
  toggleExclude: (node: FileNode) => void
  gitignore: (node: FileNode, add: boolean) => unknown
  refresh: () => void
}

export function treeMenuItems(target: TreeMenuTarget, t: Translate, actions: TreeMenuActions): ContextMenuItem[] {
  const { node, workspace } = target
  const multi = target.selectionSize > 1
  const folder = node ? (node.is_dir ? node.path : parentOf(node.path)) : workspace
  const items: ContextMenuItem[] = []
  if ((!node || node.is_dir) && !multi) {
    items.push(
      {
        id: 'newFile',
        label: t('contextMenu.newFile'),
        icon: '📄',
        onClick: () => actions.create('file', node ? node.path : workspace),
      },
      {
        id: 'newFolder',
        label: t('contextMenu.newFolder'),
        icon: '📁',
        onClick: () => actions.create('folder', node ? node.path : workspace),
      },
      { divider: true },
    )
  }
  if (node) {
    if (multi) {
      items.push(
        {
          id: 'bulkDelete',
          label: t('fileTree.bulkDelete', { count: target.selectionSize }),
          icon: '🗑️',
          onClick: actions.bulkDelete,
        },
        { id: 'bulkExclude', label: t('fileTree.bulkExclude'), icon: '🚫', onClick: actions.bulkExclude },
        { divider: true },
      )
    } else {
      items.push(
        { id: 'copy', label: t('contextMenu.copy'), icon: '📋', onClick: () => void actions.copyOrCut(node, false) },
        { id: 'cut', label: t('contextMenu.cut'), icon: '✂️', onClick: () => void actions.copyOrCut(node, true) },
        { id: 'copyPath', label: t('contextMenu.copyPath'), icon: '🔗', onClick: () => actions.copyPath(node.path) },
        { divider: true },
      )
    }
  }
  if (!multi) {
    items.push(
      { id: 'paste', label: t('contextMenu.paste'), icon: '📥', onClick: () => void actions.paste(folder) },
      { divider: true },
    )
  }
  if (!node)
    items.push(
      { id: 'copyPath', label: t('contextMenu.copyPath'), icon: '🔗', onClick: () => actions.copyPath(workspace) },
      { divider: true },
    )
  if (node && !multi) {
    items.push(
      { id: 'rename', label: t('contextMenu.rename'), icon: '✏️', onClick: () => actions.rename(node) },
      { id: 'delete', label: t('contextMenu.delete'), icon: '🗑️', onClick: () => actions.delete(node) },
      { divider: true },
      {
        id: 'openInExplorer',
        label: t('fileTree.openInExplorer'),
        icon: '📂',
        onClick: () => void actions.openInExplorer(node.path),
      },
    )
    if (target.hasTerminal)
      items.push({
        id: 'openInTerminal',
        label: t('contextMenu.openInTerminal'),
        icon: '⌨️',
        onClick: () => actions.openInTerminal(node),
      })
    if (node.is_dir) {
      const excluded = target.isExcluded(node.path)
      items.push({
        id: 'exclude',
        label: excluded ? '取消排除' : '排除文件夹',
        icon: '🚫',
        onClick: () => actions.toggleExclude(node),
      })
    }
    if (target.hasGit && target.inGitRepo) {
      items.push({ divider: true })
      if (target.isGitignored(node))
        items.push({
          id: 'removeGitignore',
          label: t('contextMenu.removeFromGitignore'),
          icon: '↩️',
          onClick: () => void actions.gitignore(node, false),
        })
      else
        items.push({
          id: 'gitignore',
          label: t('contextMenu.addToGitignore'),
          icon: '🙈',
          onClick: () => void actions.gitignore(node, true),
        })
    }
  }
  if (!node) items.push({ id: 'refresh', label: t('contextMenu.refresh'), icon: '🔄', onClick: actions.refresh })
  while (items.length > 0 && items[items.length - 1].divider) items.pop()
  return items
}
