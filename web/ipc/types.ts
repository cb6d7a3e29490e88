// Records that cross the command channel, with the native side's JSON keys.

export interface CommandError {
  code: string
  message: string
  // A failure the page words itself: its key in the tables' nativeErrors, and its parameters.
  key?: string
  params?: Record<string, string>
}

export interface CommandResponse<T = unknown> {
  ok: boolean
  data?: T
  error?: CommandError
}

export interface LogEntry {
  id: number
  timestamp: number
  level: string
  source: string
  message: string
}

export interface SystemInfo {
  cpuUsage: number
  memoryUsed: number
  memoryTotal: number
  processMemory: number
  virtualMemory: number
  cpuCores: number
}

export interface FileNode {
  name: string
  path: string
  is_dir: boolean
  children?: FileNode[] | null
  size?: number | null
  modified?: number | null
  // Below the second of `modified`; only `get_file_info` answers it.
  modified_nsec?: number
}

// What `write_file` answers about the file it wrote.
export interface WrittenFile {
  size: number
  modified: number
  modified_nsec?: number
}

export interface RecentFile {
  path: string
  name: string
  workspace: string
  closed_at: number
  cursor_line: number
  cursor_column: number
}

// What the editor store hands to add_recent_file (the owning command reads these keys).
export interface RecentFileEntry {
  path: string
  name: string
  workspace: string
  cursorLine?: number
  cursorColumn?: number
}

export interface EditorSettings {
  fontFamily: string
  fontSize: number
  tabSize: number
  insertSpaces: boolean
  autoSaveInterval: number
  autoSaveOnBlur: boolean
  largeFileThresholdMb: number
}

export interface UiSettings {
  theme: string
  language: string
  sidebarWidth: number
  terminalHeight: number
  showLineNumbers: boolean
  showMinimap?: boolean
}

export interface TerminalSettings {
  defaultShell: string
  fontFamily: string
  fontSize: number
  // Only the web UI's defaults carry it; the loaded record has none.
  scrollback?: number
}

export interface ShortcutBinding {
  id: string
  keys: string
}

// A terminal session as create_terminal and list_terminals answer it.
// What the user's default shell and folder are on this machine (get_terminal_defaults).
export interface TerminalDefaults {
  shell: string
  home: string
}

export interface TerminalInfo {
  id: string
  title: string
  shell: string
}

export interface TerminalCommand {
  command: string
  count: number
  lastUsed: number
  cwd: string
  pinned?: boolean
}

export type HookExecMode = 'parallel' | 'sequential' | 'sequentialNoStop' | string

export interface HookScript {
  id: string
  name: string
  enabled: boolean
  script: string
}

export interface HookConfig {
  enabled: boolean
  mode: HookExecMode
  scripts: HookScript[]
}

export interface HooksSettings {
  onAppStart: HookConfig
  onOpenFolder: HookConfig
}

export interface CustomRunCommand {
  id: string
  title: string
  command: string
  cwd?: string | null
}

export interface EnvironmentVariable {
  id: string
  key: string
  value: string
}

export interface EnvironmentSettings {
  envVars: EnvironmentVariable[]
}

export interface AppSettings {
  editor: EditorSettings
  ui: UiSettings
  terminal: TerminalSettings
  shortcuts: ShortcutBinding[]
  recentWorkspaces: string[]
  skippedVersion: string
  terminalCommands: TerminalCommand[]
  commandFilterList: string[]
  hooks: HooksSettings
  runCommandsByProject: Record<string, CustomRunCommand[]>
  environment: EnvironmentSettings
  // Top folders of work trees (absolute, canonical) whose own programs Git queries may run.
  trustedRepositories: string[]
}

// Any of the sections, each whole, as update_settings takes them.
export type SettingsSections = Partial<Omit<AppSettings, 'recentWorkspaces'>>

// What search_files takes besides the folder and the query, as its declaration says.
export type SearchOptions = Omit<SearchFilesArgs, 'path' | 'query'>

export type SearchInFileOptions = Pick<SearchOptions, 'regex' | 'caseSensitive' | 'wholeWord'>

// A file as the count before a replacement read it; handed back unread with the replacement.
export type { CountedFile } from './commands.generated'
import type { CountedFile, SearchFilesArgs } from './commands.generated'

export type ReplaceOptions = Omit<SearchOptions, 'maxResults'> & { countedFiles?: CountedFile[] }

// Offsets count bytes of the line's UTF-8 text, not characters. A long line's `text` is a window
// of it: `text_start` is where the window begins, `text_clipped` that the line goes on after it
// (both only for a window).
export interface SearchMatch {
  file_path: string
  line: number
  column: number
  text: string
  match_start: number
  match_end: number
  text_start?: number
  text_clipped?: boolean
}

// A file whose search stopped at a limit (the regular-expression engine's, or the size bound):
// its matches before that point are listed, the rest of it was not searched.
export interface IncompleteFile {
  path: string
  error: string
}

export interface SearchResult {
  matches: SearchMatch[]
  total_count: number
  file_count: number
  truncated: boolean
  incomplete: IncompleteFile[]
}

export interface ReplaceFailure {
  path: string
  error: string
}

// A file with matches that a replacement leaves as it is: binary (a NUL byte in its first
// 8 KiB), or not valid text in the form it was read in.
export interface SkippedFile {
  path: string
  reason: 'binary' | 'not_text'
  count: number
}

export interface ChangedFile extends CountedFile {
  count: number
}

export interface ReplaceResult {
  replaced_count: number
  file_count: number
  failed: ReplaceFailure[]
  skipped: SkippedFile[]
  // The files changed, or to be changed (a count), in list order.
  files: ChangedFile[]
  // Files changed since the count the replacement was given; nothing was written.
  changed_since_count: string[]
}

export interface GitFileStatus {
  path: string
  status: 'modified' | 'added' | 'deleted' | 'renamed' | 'copied' | 'untracked' | 'ignored' | 'conflicted' | string
  staged: boolean
  oldPath: string | null
  size: number | null
  lineEndingsOnly: boolean
}

// What a repository defines for itself that Git would run for a status ("filter", "fsmonitor"),
// and whether the user trusts it, by the canonical top folder `path`.
export interface RepositoryPrograms {
  path: string
  programs: string[]
  trusted: boolean
  // What the settings keep to trust this repository (it names the repository itself, not only
  // its path); null for one that cannot be trusted.
  trust: string | null
}

export interface BranchStatus {
  upToDate: boolean
  ahead: number
  behind: number
  hasUpstream: boolean
  fetchOk: boolean
}

// Whether the command-line client can reach this editor: `port` null once started means that
// every port of the range was taken.
export interface BridgeStatus {
  started: boolean
  port: number | null
  firstPort: number
  lastPort: number
}
