// What the Git panel derives from the store: the tree of changed files, the branch pill, the status
// badge of a file and the size texts.
import type { BranchStatus, GitFileStatus } from '../../ipc/types'
import { pathSegments } from '../../utils/path'

export interface ChangeFolder {
  type: 'folder'
  name: string
  path: string
  children: Map<string, ChangeNode>
}

export interface ChangeFile {
  type: 'file'
  name: string
  path: string
  file: GitFileStatus
}

export type ChangeNode = ChangeFolder | ChangeFile

// Folders and files share a level; a deleted file "x" next to a new "x/y" must not collide.
const folderKey = (name: string) => `${name}/`

export function buildChangeTree(files: GitFileStatus[]): ChangeFolder {
  const root: ChangeFolder = { type: 'folder', name: '', path: '', children: new Map() }
  for (const file of files) {
    const parts = pathSegments(file.path)
    if (parts.length === 0) continue
    let folder = root
    for (const part of parts.slice(0, -1)) {
      const path = folder.path ? `${folder.path}/${part}` : part
      let next = folder.children.get(folderKey(part))
      if (!next) {
        next = { type: 'folder', name: part, path, children: new Map() }
        folder.children.set(folderKey(part), next)
      }
      folder = next as ChangeFolder
    }
    const name = parts[parts.length - 1]
    folder.children.set(name, { type: 'file', name, path: file.path, file })
  }
  return root
}

// Folders before files, each kind in locale order of names.
export function sortedChildren(folder: ChangeFolder): ChangeNode[] {
  return [...folder.children.values()].sort((a, b) =>
    a.type !== b.type ? (a.type === 'folder' ? -1 : 1) : a.name.localeCompare(b.name),
  )
}

export function folderPaths(root: ChangeFolder): string[] {
  const out: string[] = []
  const walk = (f: ChangeFolder) => {
    for (const child of f.children.values()) {
      if (child.type !== 'folder') continue
      out.push(child.path)
      walk(child)
    }
  }
  walk(root)
  return out
}

export function filesUnder(folderPath: string, files: GitFileStatus[]): string[] {
  const prefix = `${folderPath}/`
  return files.filter((f) => f.path.startsWith(prefix)).map((f) => f.path)
}

export function fileCount(folder: ChangeFolder): number {
  let count = 0
  for (const child of folder.children.values()) count += child.type === 'file' ? 1 : fileCount(child)
  return count
}

type Translate = (key: string, values?: Record<string, unknown>) => string

export interface BranchPill {
  text: string
  className: string
  tooltip: string
}

export function branchPill(status: BranchStatus | null, t: Translate): BranchPill {
  if (!status || !status.hasUpstream || !status.fetchOk) return { text: '', className: '', tooltip: '' }
  const { ahead, behind } = status
  if (status.upToDate)
    return { text: t('gitPanel.branchUpToDate'), className: 'status-ok', tooltip: t('gitPanel.branchUpToDateTip') }
  const text = [behind > 0 ? `↓${behind}` : '', ahead > 0 ? `↑${ahead}` : ''].filter(Boolean).join(' ')
  if (ahead > 0 && behind > 0)
    return { text, className: 'status-split', tooltip: t('gitPanel.branchSplitTip', { ahead, behind }) }
  if (behind > 0) return { text, className: 'status-behind', tooltip: t('gitPanel.branchBehindTip', { count: behind }) }
  if (ahead > 0) return { text, className: 'status-ahead', tooltip: t('gitPanel.branchAheadTip', { count: ahead }) }
  return { text, className: '', tooltip: '' }
}

export function statusBadge(file: Pick<GitFileStatus, 'status' | 'lineEndingsOnly'>): {
  letter: string
  className: string
} {
  switch (file.status) {
    case 'modified':
      return file.lineEndingsOnly
        ? { letter: 'L', className: 'status-line-endings' }
        : { letter: 'M', className: 'status-modified' }
    case 'added':
      return { letter: 'A', className: 'status-added' }
    case 'deleted':
      return { letter: 'D', className: 'status-deleted' }
    case 'untracked':
      return { letter: '?', className: 'status-untracked' }
    case 'renamed':
      return { letter: 'R', className: 'status-renamed' }
    case 'copied':
      return { letter: 'C', className: 'status-renamed' }
    case 'conflicted':
      return { letter: 'U', className: 'status-conflicted' }
    default:
      return { letter: 'M', className: 'status-modified' }
  }
}

const UNITS = ['KB', 'MB', 'GB', 'TB']

export function formatChangeSize(size: number | null | undefined): string {
  if (size === null || size === undefined || !(size > 0)) return ''
  if (size < 1024) return `${size} B`
  let value = size / 1024
  let unit = 0
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024
    unit++
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`
}
