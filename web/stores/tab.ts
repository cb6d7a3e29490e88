// The record of one open tab, below both the editor store and the saving it delegates to.
import type { DiskStamp } from './diskStamp'

export type ViewerKind = 'image' | 'media' | 'pdf' | 'font'
export type TabKind = 'file' | 'settings' | 'diff'

// Built by the Git store and handed unchanged to the diff editor.
export interface DiffData {
  fullPath: string
  filePath: string
  language: string
  repoPath?: string
  originalContent?: string
  modifiedContent?: string
  lineEndingsOnly?: boolean
  // The working file as it was when `modifiedContent` was read.
  diskStamp?: DiskStamp | null
  [key: string]: unknown
}

export interface EditorTab {
  id: string
  path: string
  name: string
  content: string
  dirty: boolean
  encoding: string
  lineCount: number
  language: string
  cursorLine: number
  cursorColumn: number
  scrollTop: number
  previewType?: ViewerKind
  isImage?: boolean
  kind: TabKind
  diffData?: DiffData
  // The file as this tab last read or wrote it; a save first checks that the disk still matches.
  diskStamp?: DiskStamp | null
  // The file changed on disk while the tab held edits (or it is gone); the next save asks.
  conflict?: boolean
  // On the closed-tab stack only: the saved text was let go, and reopening reads the file again.
  unread?: boolean
}
