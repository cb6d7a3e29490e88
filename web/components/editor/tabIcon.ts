// What a tab shows in the strip: its icon and label.
import type { EditorTab } from '../../stores/editor'

const ICONS: Record<string, string> = {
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
  const ext = (dot < 0 ? name : name.slice(dot + 1)).toLowerCase()
  return ICONS[ext] ?? '📄'
}

export function tabIcon(tab: EditorTab): string {
  if (tab.kind === 'settings') return '⚙️'
  if (tab.kind === 'diff') return '⇄'
  return fileIcon(tab.name)
}
