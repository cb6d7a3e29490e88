// Made by velto-gen-ts from the commands' declarations and the failures' keys in the native half;
// the build writes it. Change a declaration there, not this file.
import type {
  AppSettings,
  BranchStatus,
  BridgeStatus,
  CommandResponse,
  CustomRunCommand,
  EditorSettings,
  EnvironmentSettings,
  FileNode,
  GitFileStatus,
  HookExecMode,
  HookScript,
  HooksSettings,
  LogEntry,
  RecentFile,
  ReplaceResult,
  RepositoryPrograms,
  ShortcutBinding,
  SystemInfo,
  TerminalCommand,
  TerminalDefaults,
  TerminalInfo,
  TerminalSettings,
  UiSettings,
  WrittenFile,
} from './types'

export type CountedFile = {
  path: string
  stamp: string
}

export type GetLogsArgs = {
  level?: string | null
  source?: string | null
  limit?: number
}

export type LogFrontendArgs = {
  level: string
  message: string
}

export type UpdateSettingsArgs = {
  editor?: EditorSettings | null
  ui?: UiSettings | null
  terminal?: TerminalSettings | null
  shortcuts?: ShortcutBinding[] | null
  skippedVersion?: string | null
  terminalCommands?: TerminalCommand[] | null
  commandFilterList?: string[] | null
  hooks?: HooksSettings | null
  runCommandsByProject?: Record<string, CustomRunCommand[]> | null
  environment?: EnvironmentSettings | null
  trustedRepositories?: string[] | null
}

export type AddRecentWorkspaceArgs = {
  path: string
}

export type RemoveRecentWorkspaceArgs = {
  path: string
}

export type GetRecentFilesArgs = {
  workspace?: string | null
  limit?: number
}

export type AddRecentFileArgs = {
  path: string
  name: string
  workspace: string
  cursorLine?: number | null
  cursorColumn?: number | null
}

export type RemoveRecentFileArgs = {
  path: string
}

export type ReadFileArgs = {
  path: string
  max_size_mb?: number | null
}

export type WriteFileArgs = {
  path: string
  content: string
  create_if_not_exists?: boolean
}

export type ReadDirArgs = {
  path: string
  depth?: number
}

export type CreateDirArgs = {
  path: string
}

export type DeletePathArgs = {
  path: string
  recursive?: boolean
}

export type RenamePathArgs = {
  oldPath: string
  newPath: string
}

export type GetFileInfoArgs = {
  path: string
}

export type WatchDirArgs = {
  path: string
}

export type UnwatchDirArgs = {
  path: string
}

export type ListAllFilesArgs = {
  path: string
  includeDirs?: boolean
  excludedPaths?: string[]
}

export type ReadFileAsDataUrlArgs = {
  path: string
}

export type CopyPathArgs = {
  src: string
  dest: string
}

export type CreateFileArgs = {
  path: string
  is_dir: boolean
  content?: string | null
}

export type SetClipboardFilesArgs = {
  files: string[]
  is_cut: boolean
}

export type PasteClipboardFilesArgs = {
  dest_dir: string
  files?: string[] | null
}

export type OpenInExplorerArgs = {
  path: string
}

export type OpenWithDefaultAppArgs = {
  path: string
}

export type SearchFilesArgs = {
  path: string
  query: string
  regex?: boolean
  caseSensitive?: boolean
  wholeWord?: boolean
  maxResults?: number
  excludedPaths?: string[]
  fileExtension?: string
  searchPath?: string
}

export type ReplaceInFilesArgs = {
  path: string
  query: string
  replacement: string
  regex?: boolean
  caseSensitive?: boolean
  wholeWord?: boolean
  excludedPaths?: string[]
  fileExtension?: string
  searchPath?: string
  countedFiles?: CountedFile[] | null
}

export type CountReplacementsArgs = {
  path: string
  query: string
  replacement?: string
  regex?: boolean
  caseSensitive?: boolean
  wholeWord?: boolean
  excludedPaths?: string[]
  fileExtension?: string
  searchPath?: string
  countedFiles?: CountedFile[] | null
}

export type SearchInFileArgs = {
  path: string
  query: string
  regex?: boolean
  caseSensitive?: boolean
  wholeWord?: boolean
}

export type GitStatusArgs = {
  repo_path: string
}

export type GitBranchStatusArgs = {
  repo_path: string
}

export type GitIsRepoArgs = {
  repo_path: string
}

export type GitRepoRootArgs = {
  repo_path: string
}

export type GitDiffArgs = {
  repo_path: string
  file_path: string
  staged: boolean
}

export type GitAddArgs = {
  repo_path: string
  file_paths: string[]
}

export type GitCommitArgs = {
  repo_path: string
  message: string
  paths?: string[] | null
}

export type GitOperationArgs = {
  repo_path: string
}

export type GitBranchArgs = {
  repo_path: string
}

export type GitShowArgs = {
  repo_path: string
  file_path: string
}

export type GitAddToGitignoreArgs = {
  repo_path: string
  file_path: string
}

export type GitRemoveFromGitignoreArgs = {
  repo_path: string
  file_path: string
}

export type GitCheckoutArgs = {
  repo_path: string
  file_paths: string[]
}

export type GitRepoProgramsArgs = {
  repo_path: string
}

export type GitCancelArgs = {
  repo_path: string
}

export type CreateTerminalArgs = {
  cwd: string
  shell?: string
  title?: string | null
  cols?: number
  rows?: number
  env?: Record<string, string> | null
}

export type WriteTerminalArgs = {
  id: string
  data: string
}

export type ResizeTerminalArgs = {
  id: string
  cols: number
  rows: number
}

export type CloseTerminalArgs = {
  id: string
}

export type PauseTerminalArgs = {
  id: string
}

export type ResumeTerminalArgs = {
  id: string
}

export type OpenAdminTerminalArgs = {
  cwd: string
}

export type ExecuteHooksArgs = {
  scripts: HookScript[]
  mode: HookExecMode
  context?: unknown | null
}

export type ExecuteHookScriptArgs = {
  script: string
  context?: unknown | null
}

export type CheckUpdateArgs = {
  update_url: string
  current_build_hash?: string | null
  test_mode?: boolean | null
}

export type DownloadUpdateArgs = {
  url: string
  file_name: string
  expected_sha256?: string | null
  expected_size?: number | null
}

export type InstallUpdateArgs = {
  file_path: string
}

export type InstallAndExitArgs = {
  file_path: string
}

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<CommandResponse<T>>

// One call per command, each taking the command's own argument record.
export function commandCalls(invoke: Invoke) {
  return {
    get_logs: (args: GetLogsArgs) => invoke<LogEntry[]>('get_logs', args),
    clear_logs: () => invoke<void>('clear_logs'),
    log_frontend: (args: LogFrontendArgs) => invoke<void>('log_frontend', args),
    get_system_info: () => invoke<SystemInfo>('get_system_info'),
    get_settings: () => invoke<AppSettings>('get_settings'),
    update_settings: (args: UpdateSettingsArgs) => invoke<AppSettings>('update_settings', args),
    reset_settings: () => invoke<AppSettings>('reset_settings'),
    add_recent_workspace: (args: AddRecentWorkspaceArgs) => invoke<string[]>('add_recent_workspace', args),
    get_recent_workspaces: () => invoke<string[]>('get_recent_workspaces'),
    remove_recent_workspace: (args: RemoveRecentWorkspaceArgs) => invoke<string[]>('remove_recent_workspace', args),
    get_recent_files: (args: GetRecentFilesArgs) => invoke<RecentFile[]>('get_recent_files', args),
    add_recent_file: (args: AddRecentFileArgs) => invoke<void>('add_recent_file', args),
    remove_recent_file: (args: RemoveRecentFileArgs) => invoke<void>('remove_recent_file', args),
    clear_recent_files: () => invoke<void>('clear_recent_files'),
    read_file: (args: ReadFileArgs) => invoke<string>('read_file', args),
    write_file: (args: WriteFileArgs) => invoke<WrittenFile>('write_file', args),
    read_dir: (args: ReadDirArgs) => invoke<FileNode[]>('read_dir', args),
    create_dir: (args: CreateDirArgs) => invoke<void>('create_dir', args),
    delete_path: (args: DeletePathArgs) => invoke<void>('delete_path', args),
    rename_path: (args: RenamePathArgs) => invoke<void>('rename_path', args),
    get_file_info: (args: GetFileInfoArgs) => invoke<FileNode>('get_file_info', args),
    watch_dir: (args: WatchDirArgs) => invoke<void>('watch_dir', args),
    unwatch_dir: (args: UnwatchDirArgs) => invoke<void>('unwatch_dir', args),
    list_all_files: (args: ListAllFilesArgs) => invoke<unknown[]>('list_all_files', args),
    read_file_as_data_url: (args: ReadFileAsDataUrlArgs) => invoke<string>('read_file_as_data_url', args),
    copy_path: (args: CopyPathArgs) => invoke<void>('copy_path', args),
    create_file: (args: CreateFileArgs) => invoke<void>('create_file', args),
    inspect_clipboard: () => invoke<unknown>('inspect_clipboard'),
    set_clipboard_files: (args: SetClipboardFilesArgs) => invoke<void>('set_clipboard_files', args),
    paste_clipboard_files: (args: PasteClipboardFilesArgs) => invoke<unknown>('paste_clipboard_files', args),
    open_in_explorer: (args: OpenInExplorerArgs) => invoke<void>('open_in_explorer', args),
    open_with_default_app: (args: OpenWithDefaultAppArgs) => invoke<void>('open_with_default_app', args),
    search_files: (args: SearchFilesArgs) => invoke<unknown>('search_files', args),
    replace_in_files: (args: ReplaceInFilesArgs) => invoke<unknown>('replace_in_files', args),
    count_replacements: (args: CountReplacementsArgs) => invoke<ReplaceResult>('count_replacements', args),
    search_in_file: (args: SearchInFileArgs) => invoke<unknown>('search_in_file', args),
    git_status: (args: GitStatusArgs) => invoke<GitFileStatus[]>('git_status', args),
    git_branch_status: (args: GitBranchStatusArgs) => invoke<BranchStatus>('git_branch_status', args),
    git_is_repo: (args: GitIsRepoArgs) => invoke<boolean>('git_is_repo', args),
    git_repo_root: (args: GitRepoRootArgs) => invoke<string>('git_repo_root', args),
    git_diff: (args: GitDiffArgs) => invoke<string>('git_diff', args),
    git_add: (args: GitAddArgs) => invoke<void>('git_add', args),
    git_commit: (args: GitCommitArgs) => invoke<string>('git_commit', args),
    git_operation: (args: GitOperationArgs) => invoke<string>('git_operation', args),
    git_branch: (args: GitBranchArgs) => invoke<string>('git_branch', args),
    git_show: (args: GitShowArgs) => invoke<string>('git_show', args),
    git_add_to_gitignore: (args: GitAddToGitignoreArgs) => invoke<void>('git_add_to_gitignore', args),
    git_remove_from_gitignore: (args: GitRemoveFromGitignoreArgs) => invoke<void>('git_remove_from_gitignore', args),
    git_checkout: (args: GitCheckoutArgs) => invoke<void>('git_checkout', args),
    git_repo_programs: (args: GitRepoProgramsArgs) => invoke<RepositoryPrograms | null>('git_repo_programs', args),
    git_cancel: (args: GitCancelArgs) => invoke<number>('git_cancel', args),
    create_terminal: (args: CreateTerminalArgs) => invoke<TerminalInfo>('create_terminal', args),
    list_terminals: () => invoke<TerminalInfo[]>('list_terminals'),
    get_system_sdk_vars: () => invoke<unknown>('get_system_sdk_vars'),
    get_terminal_defaults: () => invoke<TerminalDefaults>('get_terminal_defaults'),
    write_terminal: (args: WriteTerminalArgs) => invoke<boolean>('write_terminal', args),
    resize_terminal: (args: ResizeTerminalArgs) => invoke<void>('resize_terminal', args),
    close_terminal: (args: CloseTerminalArgs) => invoke<void>('close_terminal', args),
    pause_terminal: (args: PauseTerminalArgs) => invoke<boolean>('pause_terminal', args),
    resume_terminal: (args: ResumeTerminalArgs) => invoke<boolean>('resume_terminal', args),
    open_admin_terminal: (args: OpenAdminTerminalArgs) => invoke<void>('open_admin_terminal', args),
    execute_hooks: (args: ExecuteHooksArgs) => invoke<unknown[]>('execute_hooks', args),
    execute_hook_script: (args: ExecuteHookScriptArgs) => invoke<unknown>('execute_hook_script', args),
    check_update: (args: CheckUpdateArgs) => invoke<unknown>('check_update', args),
    download_update: (args: DownloadUpdateArgs) => invoke<unknown>('download_update', args),
    install_update: (args: InstallUpdateArgs) => invoke<void>('install_update', args),
    install_and_exit: (args: InstallAndExitArgs) => invoke<void>('install_and_exit', args),
    get_current_version: () => invoke<string>('get_current_version'),
    get_build_hash: () => invoke<string>('get_build_hash'),
    get_bridge_status: () => invoke<BridgeStatus>('get_bridge_status'),
  }
}

// Every key the native half words a failure by, with the parameters it sends; the page's message
// tables hold a text for each.
export const nativeErrorParams = {
  "GIT_TIMED_OUT": ["command","seconds"],
  "GIT_CANCELLED": ["command"],
  "GIT_FOLDER_MISSING": ["path"],
  "GIT_CANNOT_RUN": ["reason"],
  "GIT_CONFLICTS_LEFT": ["files"],
  "GIT_MARKERS_LEFT": ["files"],
  "GIT_AMBIGUOUS_NAME": ["files"],
  "GIT_NOTHING_TO_REVERT": ["files"],
  "GIT_STILL_CHANGED": ["files"],
  "GIT_WOULD_OVERWRITE": ["files"],
  "GIT_OBJECT_NOT_LOCAL": ["spec","object"],
  "GITIGNORE_READ_FAILED": ["reason"],
  "GITIGNORE_WRITE_FAILED": ["reason"],
  "GITIGNORE_LINKED": [],
  "GITIGNORE_LINE_BREAK": [],
  "GIT_PATH_OUTSIDE": ["path"],
  "GIT_IGNORE_ROOT": ["path"],
  "CLIPBOARD_OPEN_FAILED": [],
  "CLIPBOARD_NO_FILES": [],
  "CLIPBOARD_WRITE_FAILED": [],
  "PASTE_TARGET_MISSING": ["path"],
  "PATH_MISSING": ["path"],
  "FILE_MISSING": ["path"],
  "FILE_MANAGER_FAILED": ["reason"],
  "OPEN_FILE_FAILED": ["reason"],
  "METADATA_READ_FAILED": ["reason"],
  "FILE_READ_FAILED": ["reason"],
  "DATA_URL_TOO_LARGE": ["size","limit"],
  "REPLACEMENT_HAS_NUL": [],
  "ADMIN_TERMINAL_FAILED": [],
  "HOOK_TASK_FAILED": ["reason"],
  "HOOK_SCRIPT_FAILED": ["reason"],
  "UPDATE_BAD_FILE_NAME": ["name"],
  "UPDATE_NO_CHECKSUM": [],
  "UPDATE_TOO_LARGE": ["bytes"],
  "UPDATE_PAST_DEADLINE": ["minutes"],
  "UPDATE_CHECKSUM_MISMATCH": ["expected","actual"],
  "INSTALLER_MISSING": ["path"],
  "INSTALLER_NOT_VERIFIED": ["path"],
  "INSTALLER_CHANGED": ["path"],
  "INSTALLER_LAUNCH_FAILED": ["reason"],
  "ADDRESS_INVALID": ["address"],
  "ADDRESS_NOT_HTTPS": ["address"],
  "HTTP_CLIENT_FAILED": [],
  "DOWNLOAD_TOO_LARGE": ["bytes"],
  "DOWNLOAD_TOO_SLOW": ["milliseconds"],
  "UPDATE_MANIFEST_INVALID": ["reason"],
  "NAME_TAKEN": [],
  "CREATE_FOLDER_FAILED": ["reason"],
  "CREATE_PARENT_FAILED": ["reason"],
  "WRITE_FILE_FAILED": ["reason"],
  "COPY_SOURCE_MISSING": ["path"],
  "COPY_SOURCE_UNREADABLE": ["reason"],
  "COPY_PARENT_FAILED": ["reason"],
  "COPY_FAILED": ["reason"],
  "COPY_PARTLY": ["failures"],
  "INVALID_REGEX": ["reason"],
  "TERMINAL_NOT_FOUND": ["id"],
  "TERMINAL_SPAWN_FAILED": ["reason"],
  "TERMINAL_PTY_FAILED": ["reason"],
  "TERMINAL_WRITER_FAILED": ["reason"],
  "TERMINAL_READER_FAILED": ["reason"],
  "TERMINAL_READER_NOT_STARTED": ["reason"],
  "TERMINAL_WRITE_FAILED": ["reason"],
  "TERMINAL_RESIZE_FAILED": ["reason"],
  "IO_ERROR": ["detail"],
  "JSON_ERROR": ["detail"],
  "NOT_FOUND": ["detail"],
  "INVALID_ARGUMENT": ["detail"],
  "FILE_TOO_LARGE": ["detail"],
  "TERMINAL_ERROR": ["detail"]
}
