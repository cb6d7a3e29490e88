// Path rules of the tree: identity is the workbench's one rule (exact, as on Linux); parents are
// always joined with "/".
import type { FileNode } from '../../ipc/types'
import { pathKey, samePath } from '../../utils/path'

export { baseName, isWithinPath, pathKey, rebasePath, samePath } from '../../utils/path'

export function parentOf(path: string): string {
  const pieces = path.split('/')
  pieces.pop()
  return pieces.join('/')
}

export function hasPath(set: Iterable<string>, path: string): boolean {
  const key = pathKey(path)
  for (const p of set) if (pathKey(p) === key) return true
  return false
}

export function findNode(nodes: FileNode[], path: string): FileNode | undefined {
  const key = pathKey(path)
  const stack = [...nodes]
  while (stack.length > 0) {
    const node = stack.pop() as FileNode
    if (pathKey(node.path) === key) return node
    if (node.children) stack.push(...node.children)
  }
  return undefined
}

// Display order: pre-order, entering only folders that are expanded and loaded.
export function visiblePaths(nodes: FileNode[], isExpanded: (path: string) => boolean): string[] {
  const out: string[] = []
  const walk = (list: FileNode[]) => {
    for (const node of list) {
      out.push(node.path)
      if (node.is_dir && node.children && isExpanded(node.path)) walk(node.children)
    }
  }
  walk(nodes)
  return out
}

// Rows a node takes on screen: itself and its visible descendants.
export function rowCount(node: FileNode, isExpanded: (path: string) => boolean): number {
  if (!node.is_dir || !node.children || !isExpanded(node.path)) return 1
  let total = 1
  for (const child of node.children) total += rowCount(child, isExpanded)
  return total
}

export interface SelectionState {
  selection: string[]
  anchor: string
}

export interface ClickModifiers {
  ctrl: boolean
  shift: boolean
}

// The selection after a row click; `plain` tells the caller to open or toggle the row.
export function clickSelection(
  state: SelectionState,
  path: string,
  mods: ClickModifiers,
  visible: string[],
): SelectionState & { plain: boolean } {
  if (mods.ctrl) {
    const without = state.selection.filter((p) => !samePath(p, path))
    const selection = without.length === state.selection.length ? [...state.selection, path] : without
    return { selection, anchor: path, plain: false }
  }
  if (mods.shift && state.anchor) {
    const keys = visible.map(pathKey)
    const from = keys.indexOf(pathKey(state.anchor))
    const to = keys.indexOf(pathKey(path))
    if (from >= 0 && to >= 0) {
      const [lo, hi] = from <= to ? [from, to] : [to, from]
      return { selection: visible.slice(lo, hi + 1), anchor: state.anchor, plain: false }
    }
    return { selection: [path], anchor: path, plain: false }
  }
  return { selection: [path], anchor: path, plain: true }
}

export const FILE_ICONS: Record<string, string> = {
  js: '📜',
  ts: '📘',
  jsx: '⚛️',
  tsx: '⚛️',
  py: '🐍',
  java: '☕',
  go: '🐹',
  rs: '🦀',
  md: '📝',
  sql: '🗃️',
  json: '📋',
  html: '🌐',
  css: '🎨',
  scss: '🎨',
  vue: '💚',
}

export function fileIcon(name: string): string {
  const dot = name.lastIndexOf('.')
  const ext = dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
  return FILE_ICONS[ext] ?? '📄'
}
