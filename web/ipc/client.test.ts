import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useTransport } from '../shell'
import { api, invokeCommand } from './index'
import { useFakeTransport } from '../shell/transport.testing'

let calls: Array<{ cmd: string; payload: unknown }>
let answer: (cmd: string, payload: unknown) => unknown

beforeEach(() => {
  calls = []
  answer = () => ({ ok: true, data: null })
  useFakeTransport(async (cmd, payload) => {
    calls.push({ cmd, payload: JSON.parse(JSON.stringify(payload)) })
    return answer(cmd, payload)
  })
})
afterEach(() => useTransport(null))

describe('invokeCommand', () => {
  it('wraps the record as args, drops undefined members and passes the envelope through', async () => {
    answer = () => ({ ok: true, data: { n: 1 } })
    await expect(invokeCommand('read_dir', { path: '/w', depth: undefined })).resolves.toEqual({
      ok: true,
      data: { n: 1 },
    })
    await invokeCommand('get_settings')
    expect(calls).toEqual([
      { cmd: 'read_dir', payload: { args: { path: '/w' } } },
      { cmd: 'get_settings', payload: {} },
    ])
  })

  it('passes a failure envelope on unchanged with a console warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const failure = { ok: false, error: { code: 'NOT_FOUND', message: 'Not found: /x' } }
    answer = () => failure
    await expect(invokeCommand('read_file', { path: '/x' })).resolves.toEqual(failure)
    expect(warn).toHaveBeenCalledWith('[IPC] read_file error:', 'Not found: /x')
  })

  it.each([
    ['a rejection text', 'Command nope not found', 'Command nope not found'],
    ['an Error', new Error('missing field `path`'), 'missing field `path`'],
    ['an object with a message', { message: 'struct ReadFileArgs' }, 'struct ReadFileArgs'],
  ])('turns %s into IPC_ERROR and never throws', async (_what, rejection, message) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    answer = () => {
      throw rejection
    }
    await expect(invokeCommand('nope')).resolves.toEqual({ ok: false, error: { code: 'IPC_ERROR', message } })
    expect(error).toHaveBeenCalledWith('[IPC] nope failed:', message)
  })
})

// Each function, called with the fewest arguments, against the command and the record it sends.
const A = { path: '/w' }
describe('api functions send the owning command keys with their defaults', () => {
  it.each([
    ['fs.readFile', () => api.fs.readFile('/w'), 'read_file', A],
    ['fs.readFile limit', () => api.fs.readFile('/w', 2), 'read_file', { path: '/w', max_size_mb: 2 }],
    [
      'fs.writeFile',
      () => api.fs.writeFile('/w', 'x'),
      'write_file',
      { path: '/w', content: 'x', create_if_not_exists: false },
    ],
    ['fs.readDir', () => api.fs.readDir('/w'), 'read_dir', { path: '/w', depth: 1 }],
    ['fs.createFile', () => api.fs.createFile('/w', true), 'create_file', { path: '/w', is_dir: true }],
    ['fs.createDir', () => api.fs.createDir('/w'), 'create_dir', A],
    ['fs.deletePath', () => api.fs.deletePath('/w'), 'delete_path', { path: '/w', recursive: false }],
    ['fs.renamePath', () => api.fs.renamePath('/a', '/b'), 'rename_path', { oldPath: '/a', newPath: '/b' }],
    ['fs.getFileInfo', () => api.fs.getFileInfo('/w'), 'get_file_info', A],
    ['fs.watchDir', () => api.fs.watchDir('/w'), 'watch_dir', A],
    ['fs.unwatchDir', () => api.fs.unwatchDir('/w'), 'unwatch_dir', A],
    [
      'fs.listAllFiles',
      () => api.fs.listAllFiles('/w'),
      'list_all_files',
      { path: '/w', includeDirs: false, excludedPaths: [] },
    ],
    [
      'fs.listAllFiles null',
      () => api.fs.listAllFiles('/w', true, null),
      'list_all_files',
      { path: '/w', includeDirs: true, excludedPaths: [] },
    ],
    ['fs.copyPath', () => api.fs.copyPath('/a', '/b'), 'copy_path', { src: '/a', dest: '/b' }],
    [
      'fs.setClipboardFiles',
      () => api.fs.setClipboardFiles(['/a'], true),
      'set_clipboard_files',
      { files: ['/a'], is_cut: true },
    ],
    [
      'fs.pasteClipboardFiles empty',
      () => api.fs.pasteClipboardFiles('/d', []),
      'paste_clipboard_files',
      { dest_dir: '/d' },
    ],
    [
      'fs.pasteClipboardFiles',
      () => api.fs.pasteClipboardFiles('/d', ['/a']),
      'paste_clipboard_files',
      { dest_dir: '/d', files: ['/a'] },
    ],
    ['fs.inspectClipboard', () => api.fs.inspectClipboard(), 'inspect_clipboard', undefined],
    ['fs.readFileAsDataUrl', () => api.fs.readFileAsDataUrl('/w'), 'read_file_as_data_url', A],
    ['fs.openInExplorer', () => api.fs.openInExplorer('/w'), 'open_in_explorer', A],
    ['fs.openWithDefaultApp', () => api.fs.openWithDefaultApp('/w'), 'open_with_default_app', A],
    [
      'search.searchFiles',
      () => api.search.searchFiles('/w', 'q'),
      'search_files',
      {
        path: '/w',
        query: 'q',
        regex: false,
        caseSensitive: false,
        wholeWord: false,
        maxResults: 200,
        excludedPaths: [],
        fileExtension: '',
        searchPath: '',
      },
    ],
    [
      'search.searchFiles 500',
      () => api.search.searchFiles('/w', 'q', { maxResults: 500 }),
      'search_files',
      {
        path: '/w',
        query: 'q',
        regex: false,
        caseSensitive: false,
        wholeWord: false,
        maxResults: 500,
        excludedPaths: [],
        fileExtension: '',
        searchPath: '',
      },
    ],
    [
      'search.searchInFile',
      () => api.search.searchInFile('/w', 'q'),
      'search_in_file',
      { path: '/w', query: 'q', regex: false, caseSensitive: false, wholeWord: false },
    ],
    [
      'search.replaceFiles',
      () => api.search.replaceFiles('/w', 'q', 'r'),
      'replace_in_files',
      {
        path: '/w',
        query: 'q',
        replacement: 'r',
        regex: false,
        caseSensitive: false,
        wholeWord: false,
        excludedPaths: [],
        fileExtension: '',
        searchPath: '',
      },
    ],
    [
      'terminal.create',
      () => api.terminal.create('/w', 'sh', 'T'),
      'create_terminal',
      { cwd: '/w', shell: 'sh', title: 'T', cols: 120, rows: 30 },
    ],
    ['terminal.write', () => api.terminal.write('t', 'ls'), 'write_terminal', { id: 't', data: 'ls' }],
    ['terminal.resize', () => api.terminal.resize('t', 80, 24), 'resize_terminal', { id: 't', cols: 80, rows: 24 }],
    ['terminal.close', () => api.terminal.close('t'), 'close_terminal', { id: 't' }],
    ['terminal.list', () => api.terminal.list(), 'list_terminals', undefined],
    ['terminal.openAdmin', () => api.terminal.openAdmin('/w'), 'open_admin_terminal', { cwd: '/w' }],
    ['settings.get', () => api.settings.get(), 'get_settings', undefined],
    ['settings.getSystemSdkVars', () => api.settings.getSystemSdkVars(), 'get_system_sdk_vars', undefined],
    ['settings.update', () => api.settings.update({ skippedVersion: '' }), 'update_settings', { skippedVersion: '' }],
    ['settings.reset', () => api.settings.reset(), 'reset_settings', undefined],
    ['settings.addRecentWorkspace', () => api.settings.addRecentWorkspace('/w'), 'add_recent_workspace', A],
    ['settings.getRecentWorkspaces', () => api.settings.getRecentWorkspaces(), 'get_recent_workspaces', undefined],
    ['settings.removeRecentWorkspace', () => api.settings.removeRecentWorkspace('/w'), 'remove_recent_workspace', A],
    ['recent.get', () => api.recent.get('/w'), 'get_recent_files', { workspace: '/w', limit: 20 }],
    [
      'recent.add',
      () => api.recent.add({ path: '/w/a', name: 'a', workspace: '/w', cursorLine: 3, cursorColumn: 4 }),
      'add_recent_file',
      { path: '/w/a', name: 'a', workspace: '/w', cursorLine: 3, cursorColumn: 4 },
    ],
    ['recent.remove', () => api.recent.remove('/w'), 'remove_recent_file', A],
    ['recent.clear', () => api.recent.clear(), 'clear_recent_files', undefined],
    ['log.get', () => api.log.get(), 'get_logs', { limit: 200 }],
    ['log.clear', () => api.log.clear(), 'clear_logs', undefined],
    ['log.frontend', () => api.log.frontend('INFO', 'm'), 'log_frontend', { level: 'INFO', message: 'm' }],
    ['sysinfo.get', () => api.sysinfo.get(), 'get_system_info', undefined],
    [
      'update.check',
      () => api.update.check('http://u'),
      'check_update',
      { update_url: 'http://u', current_build_hash: '', test_mode: false },
    ],
    [
      'update.download',
      () => api.update.download('http://u', 'f.exe'),
      'download_update',
      { url: 'http://u', file_name: 'f.exe', expected_sha256: '', expected_size: 0 },
    ],
    [
      'update.download',
      () => api.update.download('http://u', 'f.exe', 'ab', 5),
      'download_update',
      { url: 'http://u', file_name: 'f.exe', expected_sha256: 'ab', expected_size: 5 },
    ],
    ['update.install', () => api.update.install('/f'), 'install_update', { file_path: '/f' }],
    ['update.installAndExit', () => api.update.installAndExit('/f'), 'install_and_exit', { file_path: '/f' }],
    ['update.getCurrentVersion', () => api.update.getCurrentVersion(), 'get_current_version', undefined],
    ['update.getBuildHash', () => api.update.getBuildHash(), 'get_build_hash', undefined],
    [
      'hooks.execute',
      () => api.hooks.execute('1', { a: 1 }),
      'execute_hook_script',
      { script: '1', context: { a: 1 } },
    ],
    [
      'hooks.executeBatch',
      () => api.hooks.executeBatch([], 'parallel', {}),
      'execute_hooks',
      { scripts: [], mode: 'parallel', context: {} },
    ],
    ['git.status', () => api.git.status('/r'), 'git_status', { repo_path: '/r' }],
    ['git.branchStatus', () => api.git.branchStatus('/r'), 'git_branch_status', { repo_path: '/r' }],
    ['git.diff', () => api.git.diff('/r', 'a', true), 'git_diff', { repo_path: '/r', file_path: 'a', staged: true }],
    ['git.add', () => api.git.add('/r', ['a']), 'git_add', { repo_path: '/r', file_paths: ['a'] }],
    [
      'git.commit null paths',
      () => api.git.commit('/r', 'm', null),
      'git_commit',
      { repo_path: '/r', message: 'm', paths: [] },
    ],
    ['git.branch', () => api.git.branch('/r'), 'git_branch', { repo_path: '/r' }],
    ['git.show', () => api.git.show('/r', 'a'), 'git_show', { repo_path: '/r', file_path: 'a' }],
    ['git.isRepo', () => api.git.isRepo('/r'), 'git_is_repo', { repo_path: '/r' }],
    [
      'git.addToGitignore',
      () => api.git.addToGitignore('/r', 'a'),
      'git_add_to_gitignore',
      { repo_path: '/r', file_path: 'a' },
    ],
    [
      'git.removeFromGitignore',
      () => api.git.removeFromGitignore('/r', 'a'),
      'git_remove_from_gitignore',
      { repo_path: '/r', file_path: 'a' },
    ],
    ['git.checkout', () => api.git.checkout('/r', ['a']), 'git_checkout', { repo_path: '/r', file_paths: ['a'] }],
  ] as const)('%s', async (_name, call, command, args) => {
    await call()
    expect(calls).toEqual([{ cmd: command, payload: args === undefined ? {} : { args } }])
  })

  it('ping sends its message at the top level', async () => {
    answer = () => ({ ok: true, data: 'pong: hi' })
    await expect(api.ping('hi')).resolves.toEqual({ ok: true, data: 'pong: hi' })
    expect(calls).toEqual([{ cmd: 'ping', payload: { message: 'hi' } }])
  })
})
