// The command client: the one road from components and stores to the program's own commands.
// No call throws; a rejected call comes back as an envelope with the code "IPC_ERROR".
import { invoke } from '../shell'
import { commandCalls } from './commands.generated'
import type {
  CommandResponse,
  HookExecMode,
  HookScript,
  RecentFileEntry,
  ReplaceOptions,
  SearchInFileOptions,
  SearchOptions,
  SettingsSections,
} from './types'

export type { BridgeStatus, CommandResponse } from './types'

type Args = Record<string, unknown>

function rejectionText(error: unknown): string {
  if (error instanceof Error) return error.message
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string')
    return (error as { message: string }).message
  return String(error)
}

// Undefined members are left out, so the command sees an absent optional argument.
export async function invokeCommand<T = unknown>(command: string, args?: Args): Promise<CommandResponse<T>> {
  try {
    const payload = args === undefined ? {} : { args }
    const response = await invoke<CommandResponse<T>>(command, payload)
    if (response && response.ok === false && response.error)
      console.warn(`[IPC] ${command} error:`, response.error.message)
    return response
  } catch (error) {
    const message = rejectionText(error)
    console.error(`[IPC] ${command} failed:`, message)
    return { ok: false, error: { code: 'IPC_ERROR', message } }
  }
}

// One call per command, typed by the commands' own declarations.
export const calls = commandCalls(invokeCommand)

// A null or missing member takes the listed default.
const or = <T>(value: T | null | undefined, fallback: T): T =>
  value === null || value === undefined ? fallback : value

const fs = {
  readFile: (path: string, maxSizeMb?: number) => calls.read_file({ path, max_size_mb: maxSizeMb }),
  writeFile: (path: string, content: string, createIfNotExists = false) =>
    calls.write_file({ path, content, create_if_not_exists: createIfNotExists }),
  readDir: (path: string, depth = 1) => calls.read_dir({ path, depth }),
  createFile: (path: string, isDir: boolean, content?: string) => calls.create_file({ path, is_dir: isDir, content }),
  createDir: (path: string) => calls.create_dir({ path }),
  deletePath: (path: string, recursive = false) => calls.delete_path({ path, recursive }),
  renamePath: (oldPath: string, newPath: string) => calls.rename_path({ oldPath, newPath }),
  getFileInfo: (path: string) => calls.get_file_info({ path }),
  watchDir: (path: string) => calls.watch_dir({ path }),
  unwatchDir: (path: string) => calls.unwatch_dir({ path }),
  listAllFiles: (path: string, includeDirs = false, excludedPaths?: string[] | null) =>
    calls.list_all_files({ path, includeDirs, excludedPaths: or(excludedPaths, []) }),
  copyPath: (src: string, dest: string) => calls.copy_path({ src, dest }),
  setClipboardFiles: (files: string[], isCut: boolean) => calls.set_clipboard_files({ files, is_cut: isCut }),
  pasteClipboardFiles: (destDir: string, files?: string[] | null) =>
    calls.paste_clipboard_files(files && files.length > 0 ? { dest_dir: destDir, files } : { dest_dir: destDir }),
  inspectClipboard: () => calls.inspect_clipboard(),
  readFileAsDataUrl: (path: string) => calls.read_file_as_data_url({ path }),
  openInExplorer: (path: string) => calls.open_in_explorer({ path }),
  openWithDefaultApp: (path: string) => calls.open_with_default_app({ path }),
}

const search = {
  searchFiles: (path: string, query: string, options: SearchOptions = {}) =>
    calls.search_files({
      path,
      query,
      regex: or(options.regex, false),
      caseSensitive: or(options.caseSensitive, false),
      wholeWord: or(options.wholeWord, false),
      maxResults: or(options.maxResults, 200),
      excludedPaths: or(options.excludedPaths, []),
      fileExtension: or(options.fileExtension, ''),
      searchPath: or(options.searchPath, ''),
    }),
  searchInFile: (path: string, query: string, options: SearchInFileOptions = {}) =>
    calls.search_in_file({
      path,
      query,
      regex: or(options.regex, false),
      caseSensitive: or(options.caseSensitive, false),
      wholeWord: or(options.wholeWord, false),
    }),
  // With `countedFiles` (from a count), nothing is written unless the files are still as counted.
  replaceFiles: (path: string, query: string, replacement: string, options: ReplaceOptions = {}) =>
    calls.replace_in_files({
      path,
      query,
      replacement,
      ...replaceOptions(options),
      ...(options.countedFiles ? { countedFiles: options.countedFiles } : {}),
    }),
  // What replaceFiles with the same arguments would change now; writes nothing.
  countReplacements: (path: string, query: string, replacement: string, options: ReplaceOptions = {}) =>
    calls.count_replacements({ path, query, replacement, ...replaceOptions(options) }),
}

function replaceOptions(options: ReplaceOptions) {
  return {
    regex: or(options.regex, false),
    caseSensitive: or(options.caseSensitive, false),
    wholeWord: or(options.wholeWord, false),
    excludedPaths: or(options.excludedPaths, []),
    fileExtension: or(options.fileExtension, ''),
    searchPath: or(options.searchPath, ''),
  }
}

const terminal = {
  create: (cwd: string, shell?: string, title?: string, cols = 120, rows = 30, env?: Record<string, string>) =>
    calls.create_terminal({ cwd, shell, title, cols, rows, env }),
  write: (id: string, data: string) => calls.write_terminal({ id, data }),
  resize: (id: string, cols: number, rows: number) => calls.resize_terminal({ id, cols, rows }),
  close: (id: string) => calls.close_terminal({ id }),
  // Flow control: the reader holds the session's output back between the two.
  pause: (id: string) => calls.pause_terminal({ id }),
  resume: (id: string) => calls.resume_terminal({ id }),
  list: () => calls.list_terminals(),
  openAdmin: (cwd: string) => calls.open_admin_terminal({ cwd }),
  defaults: () => calls.get_terminal_defaults(),
}

const settings = {
  get: () => calls.get_settings(),
  getSystemSdkVars: () => calls.get_system_sdk_vars(),
  update: (sections: SettingsSections) => calls.update_settings(sections),
  reset: () => calls.reset_settings(),
  addRecentWorkspace: (path: string) => calls.add_recent_workspace({ path }),
  getRecentWorkspaces: () => calls.get_recent_workspaces(),
  removeRecentWorkspace: (path: string) => calls.remove_recent_workspace({ path }),
}

const recent = {
  get: (workspace?: string, limit = 20) => calls.get_recent_files({ workspace, limit }),
  add: (entry: RecentFileEntry) => calls.add_recent_file(entry),
  remove: (path: string) => calls.remove_recent_file({ path }),
  clear: () => calls.clear_recent_files(),
}

const log = {
  get: (level?: string, source?: string, limit = 200) => calls.get_logs({ level, source, limit }),
  clear: () => calls.clear_logs(),
  frontend: (level: string, message: string) => calls.log_frontend({ level, message }),
}

const sysinfo = {
  get: () => calls.get_system_info(),
}

const cli = {
  status: () => calls.get_bridge_status(),
}

const update = {
  check: (updateUrl: string, currentBuildHash?: string | null, testMode?: boolean | null) =>
    calls.check_update({
      update_url: updateUrl,
      current_build_hash: or(currentBuildHash, ''),
      test_mode: or(testMode, false),
    }),
  // The size (the manifest's, 0 when it gives none) bounds what the download may take.
  download: (url: string, fileName: string, expectedSha256?: string | null, expectedSize?: number | null) =>
    calls.download_update({
      url,
      file_name: fileName,
      expected_sha256: or(expectedSha256, ''),
      expected_size: or(expectedSize, 0),
    }),
  install: (filePath: string) => calls.install_update({ file_path: filePath }),
  installAndExit: (filePath: string) => calls.install_and_exit({ file_path: filePath }),
  getCurrentVersion: () => calls.get_current_version(),
  getBuildHash: () => calls.get_build_hash(),
}

// The command reads `message` at the top level of the payload, not under `args`.
async function ping(message: string): Promise<CommandResponse<string>> {
  try {
    const response = await invoke<CommandResponse<string>>('ping', { message })
    if (response && response.ok === false && response.error) console.warn('[IPC] ping error:', response.error.message)
    return response
  } catch (error) {
    const text = rejectionText(error)
    console.error('[IPC] ping failed:', text)
    return { ok: false, error: { code: 'IPC_ERROR', message: text } }
  }
}

const hooks = {
  execute: (script: string, context?: unknown) => calls.execute_hook_script({ script, context }),
  executeBatch: (scripts: HookScript[], mode: HookExecMode, context?: unknown) =>
    calls.execute_hooks({ scripts, mode, context }),
}

const git = {
  status: (repoPath: string) => calls.git_status({ repo_path: repoPath }),
  branchStatus: (repoPath: string) => calls.git_branch_status({ repo_path: repoPath }),
  diff: (repoPath: string, filePath: string, staged: boolean) =>
    calls.git_diff({ repo_path: repoPath, file_path: filePath, staged }),
  add: (repoPath: string, filePaths: string[]) => calls.git_add({ repo_path: repoPath, file_paths: filePaths }),
  commit: (repoPath: string, message: string, paths?: string[] | null) =>
    calls.git_commit({ repo_path: repoPath, message, paths: or(paths, []) }),
  branch: (repoPath: string) => calls.git_branch({ repo_path: repoPath }),
  // "merge", "cherry-pick", "revert" while one is under way, else "".
  operation: (repoPath: string) => calls.git_operation({ repo_path: repoPath }),
  show: (repoPath: string, filePath: string) => calls.git_show({ repo_path: repoPath, file_path: filePath }),
  isRepo: (repoPath: string) => calls.git_is_repo({ repo_path: repoPath }),
  repoRoot: (repoPath: string) => calls.git_repo_root({ repo_path: repoPath }),
  // null outside a work tree.
  repoPrograms: (repoPath: string) => calls.git_repo_programs({ repo_path: repoPath }),
  addToGitignore: (repoPath: string, filePath: string) =>
    calls.git_add_to_gitignore({ repo_path: repoPath, file_path: filePath }),
  removeFromGitignore: (repoPath: string, filePath: string) =>
    calls.git_remove_from_gitignore({ repo_path: repoPath, file_path: filePath }),
  checkout: (repoPath: string, filePaths: string[]) =>
    calls.git_checkout({ repo_path: repoPath, file_paths: filePaths }),
  // Ends the actions (add, commit, checkout…) running in the folder; they answer that they were
  // cancelled. The answer is how many there were.
  cancel: (repoPath: string) => calls.git_cancel({ repo_path: repoPath }),
}

export const api = { fs, search, terminal, settings, recent, log, sysinfo, update, ping, hooks, git, cli }
