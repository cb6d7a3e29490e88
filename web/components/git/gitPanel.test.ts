import { afterEach, beforeEach, describe, expect, it, onTestFinished } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createInterfaceTranslator, setLanguage, translate } from '../../i18n'
import type { BranchStatus, GitFileStatus } from '../../ipc/types'
import { useTransport } from '../../shell'
import { useEditorStore } from '../../stores/editor'
import { useGitStore } from '../../stores/git'
import {
  branchPill,
  buildChangeTree,
  fileCount,
  filesUnder,
  formatChangeSize,
  sortedChildren,
  statusBadge,
} from './changeTree'
import GitPanel from './GitPanel.vue'
import { useFakeTransport } from '../../shell/transport.testing'
import { settingsRecord } from '../../stores/settingsRecord.testing'

const entry = (path: string, over: Partial<GitFileStatus> = {}): GitFileStatus => ({
  path,
  status: 'modified',
  staged: false,
  oldPath: null,
  size: 10,
  lineEndingsOnly: false,
  ...over,
})

describe('change tree', () => {
  const files = [
    entry('src/b.ts'),
    entry('README.md'),
    entry('src/lib/x.ts'),
    entry('src/a.ts'),
    entry('docs/guide.md'),
    entry('back\\slash.txt'),
    entry('back/slash/real.txt'),
    entry('x'),
    entry('x/y'),
  ]
  const root = buildChangeTree(files)

  it('puts folders before files at each level, names in order, a back slash inside a name', () => {
    expect(sortedChildren(root).map((n) => `${n.type}:${n.path}`)).toEqual([
      'folder:back',
      'folder:docs',
      'folder:src',
      'folder:x',
      'file:back\\slash.txt',
      'file:README.md',
      'file:x',
    ])
    const back = sortedChildren(root)[0]
    if (back.type !== 'folder') throw new Error('back is a folder')
    expect(sortedChildren(back).map((n) => `${n.type}:${n.path}`)).toEqual(['folder:back/slash'])
    const src = sortedChildren(root)[2]
    if (src.type !== 'folder') throw new Error('src is a folder')
    expect(sortedChildren(src).map((n) => n.name)).toEqual(['lib', 'a.ts', 'b.ts'])
    expect(fileCount(src)).toBe(3)
  })

  it('finds the files under a folder without matching a longer sibling name', () => {
    const list = [entry('src/a.ts'), entry('src2/b.ts'), entry('src/lib/c.ts')]
    expect(filesUnder('src', list)).toEqual(['src/a.ts', 'src/lib/c.ts'])
    // "\" is part of a name: the folder "back" holds only what lies below "back/".
    const named = [entry('back\\slash.txt'), entry('back/slash/real.txt')]
    expect(filesUnder('back', named)).toEqual(['back/slash/real.txt'])
    expect(filesUnder('back/slash', named)).toEqual(['back/slash/real.txt'])
  })

  const t = (key: string, values?: Record<string, unknown>) => `${key}${values ? JSON.stringify(values) : ''}`
  const upstream = (over: Partial<BranchStatus>): BranchStatus => ({
    upToDate: false,
    ahead: 0,
    behind: 0,
    hasUpstream: true,
    fetchOk: true,
    ...over,
  })
  it.each([
    { name: 'no status', status: null, want: { text: '', className: '', tooltip: '' } },
    {
      name: 'no upstream',
      status: upstream({ hasUpstream: false, upToDate: true }),
      want: { text: '', className: '', tooltip: '' },
    },
    {
      name: 'up to date',
      status: upstream({ upToDate: true }),
      want: { text: 'gitPanel.branchUpToDate', className: 'status-ok', tooltip: 'gitPanel.branchUpToDateTip' },
    },
    {
      name: 'behind',
      status: upstream({ behind: 3 }),
      want: { text: '↓3', className: 'status-behind', tooltip: 'gitPanel.branchBehindTip{"count":3}' },
    },
    {
      name: 'ahead',
      status: upstream({ ahead: 2 }),
      want: { text: '↑2', className: 'status-ahead', tooltip: 'gitPanel.branchAheadTip{"count":2}' },
    },
    {
      name: 'both',
      status: upstream({ ahead: 2, behind: 1 }),
      want: { text: '↓1 ↑2', className: 'status-split', tooltip: 'gitPanel.branchSplitTip{"ahead":2,"behind":1}' },
    },
  ])('branch pill: $name', ({ status, want }) => {
    expect(branchPill(status, t)).toEqual(want)
  })

  it.each([
    [{ status: 'modified', lineEndingsOnly: true }, 'L', 'status-line-endings'],
    [{ status: 'modified', lineEndingsOnly: false }, 'M', 'status-modified'],
    [{ status: 'added', lineEndingsOnly: false }, 'A', 'status-added'],
    [{ status: 'deleted', lineEndingsOnly: false }, 'D', 'status-deleted'],
    [{ status: 'untracked', lineEndingsOnly: false }, '?', 'status-untracked'],
    [{ status: 'renamed', lineEndingsOnly: false }, 'R', 'status-renamed'],
    [{ status: 'copied', lineEndingsOnly: false }, 'C', 'status-renamed'],
    [{ status: 'conflicted', lineEndingsOnly: false }, 'U', 'status-conflicted'],
    [{ status: 'ignored', lineEndingsOnly: false }, 'M', 'status-modified'],
  ])('badge of %o', (file, letter, className) => {
    expect(statusBadge(file)).toEqual({ letter, className })
  })

  it.each([
    [null, ''],
    [0, ''],
    [-5, ''],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024, '1.0 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [3 * 1024 ** 4, '3.0 TB'],
    [2048 * 1024 ** 4, '2048.0 TB'],
  ])('size %s is "%s"', (size, text) => {
    expect(formatChangeSize(size)).toBe(text)
  })
})

// A fake native side: answers by command name and records every call in order.
type Handler = (args: Record<string, unknown>) => unknown
let handlers: Record<string, Handler>
let calls: { cmd: string; args: Record<string, unknown> }[]
let pinia: ReturnType<typeof createPinia>
let wrapper: VueWrapper | null = null

const ok = (data: unknown) => ({ ok: true, data })
const fail = (message: string) => ({ ok: false, error: { code: 'GIT_ERROR', message } })
// A failure of the native half's own, by its key.
const keyedFail = (key: string, params: Record<string, string>) => ({
  ok: false,
  error: { code: 'GIT_ERROR', message: 'in English for the log', key, params },
})

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  calls = []
  handlers = {
    git_status: () => ok([]),
    git_branch: () => ok('main'),
    git_branch_status: () => ok({ upToDate: true, ahead: 0, behind: 0, hasUpstream: false, fetchOk: true }),
    git_repo_programs: () => ok({ path: '/repo', programs: [], trusted: false, trust: null }),
    get_settings: () => ok(settingsRecord({})),
    update_settings: (args) => ok(settingsRecord(args)),
  }
  useFakeTransport(async (cmd, payload) => {
    const args = ((payload as { args?: Record<string, unknown> }).args ?? {}) as Record<string, unknown>
    calls.push({ cmd, args })
    const handler = handlers[cmd]
    return handler ? handler(args) : ok(true)
  })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  useTransport(null)
  document.body.innerHTML = ''
})

const changing = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args)

describe('git store', () => {
  it('commits one unstaged and one staged file: stages only the first, commits both, then refreshes', async () => {
    const git = useGitStore()
    const editor = useEditorStore()
    handlers.git_status = () => ok([entry('a.txt'), entry('b.txt', { staged: true }), entry('c.txt')])
    await git.refresh('/repo')
    git.toggleFile('b.txt')
    git.toggleFile('a.txt')
    git.commitMessage = '  fix it  '
    editor.openDiffTab({ filePath: 'a.txt', fullPath: '/repo/a.txt', language: 'txt' })
    editor.openDiffTab({ filePath: 'c.txt', fullPath: '/repo/c.txt', language: 'txt' })
    handlers.git_status = () => ok([entry('c.txt')])
    calls = []

    await git.commit('/repo')

    expect(changing('git_add')).toEqual([{ repo_path: '/repo', file_paths: ['a.txt'] }])
    expect(changing('git_commit')).toEqual([{ repo_path: '/repo', message: 'fix it', paths: ['a.txt', 'b.txt'] }])
    expect(calls.map((c) => c.cmd).indexOf('git_status')).toBeGreaterThan(calls.map((c) => c.cmd).indexOf('git_commit'))
    expect(git.commitMessage).toBe('')
    expect(editor.tabs.map((t) => t.diffData?.filePath)).toEqual(['c.txt'])
    expect([...git.selectedFiles]).toEqual([])
    expect(git.committing).toBe(false)
  })

  it('commits with "auto" when the box holds only blanks, and skips git add when all is staged', async () => {
    const git = useGitStore()
    handlers.git_status = () => ok([entry('a.txt', { staged: true })])
    await git.refresh('/repo')
    git.selectAll()
    git.commitMessage = ' \n\t '
    await git.commit('/repo')
    expect(changing('git_add')).toEqual([])
    expect(changing('git_commit')).toEqual([{ repo_path: '/repo', message: 'auto', paths: ['a.txt'] }])
  })

  it('a failed git add stops before the commit and keeps message and selection', async () => {
    const git = useGitStore()
    handlers.git_status = () => ok([entry('a.txt')])
    handlers.git_add = () => fail("fatal: pathspec 'a.txt' did not match any files")
    await git.refresh('/repo')
    git.selectAll()
    git.commitMessage = 'keep me'
    await git.commit('/repo')
    expect(changing('git_commit')).toEqual([])
    expect(git.error).toBe("pathspec 'a.txt' did not match any files")
    expect(git.commitMessage).toBe('keep me')
    expect([...git.selectedFiles]).toEqual(['a.txt'])
  })

  it('a refresh keeps only the selected paths that are still changed', async () => {
    const git = useGitStore()
    handlers.git_status = () => ok([entry('a'), entry('b'), entry('c')])
    await git.refresh('/repo')
    git.toggleFolder('', ['a', 'b'])
    handlers.git_status = () => ok([entry('b'), entry('c')])
    await git.refresh('/repo')
    expect([...git.selectedFiles]).toEqual(['b'])
  })

  it('with Git missing shows the missing-Git text, no branch and no branch pill', async () => {
    const git = useGitStore()
    handlers.git_status = () => keyedFail('GIT_CANNOT_RUN', { reason: 'No such file or directory (os error 2)' })
    handlers.git_branch = () => keyedFail('GIT_CANNOT_RUN', { reason: 'No such file or directory (os error 2)' })
    await git.refresh('/repo')
    expect(git.error).toBe(translate('gitPanel.gitMissing'))
    expect(git.branch).toBe('')
    // The upstream query never fails; without Git it reports no upstream, so no pill is shown.
    expect(branchPill(git.branchStatus, (k) => k).text).toBe('')
    expect(git.changedFiles).toEqual([])
  })

  it('opens the diff tab with the committed and working texts, and a second show closes it', async () => {
    const git = useGitStore()
    const editor = useEditorStore()
    handlers.git_status = () => ok([entry('src/App.VUE', { lineEndingsOnly: true })])
    handlers.git_show = () => ok('old\n')
    handlers.read_file = () => ok({ content: 'new\n', encoding: 'utf-8', line_count: 2 })
    handlers.get_file_info = () =>
      ok({
        name: 'App.VUE',
        path: '/repo/src/App.VUE',
        is_dir: false,
        children: null,
        size: 4,
        modified: 7,
        modified_nsec: 9,
      })
    await git.refresh('/repo')
    await git.showDiffView('/repo', 'src/App.VUE')
    expect(changing('git_show')).toEqual([{ repo_path: '/repo', file_path: 'src/App.VUE' }])
    expect(editor.activeTab?.id).toBe('special:diff:/repo/src/App.VUE')
    // With the working file as it was read, so a save can tell whether it changed since.
    expect(editor.activeTab?.diffData).toEqual({
      filePath: 'src/App.VUE',
      repoPath: '/repo',
      fullPath: '/repo/src/App.VUE',
      originalContent: 'old\n',
      modifiedContent: 'new\n',
      language: 'vue',
      lineEndingsOnly: true,
      diskStamp: { modified: 7, nsec: 9, size: 4 },
    })
    await git.showDiffView('/repo', 'src/App.VUE')
    expect(editor.tabs).toEqual([])
  })

  it('with a workspace below the top, the working file is read, and the tab kept, at the top', async () => {
    const git = useGitStore()
    handlers.git_repo_root = () => ok('/repo')
    handlers.git_show = () => ok('old\n')
    handlers.read_file = () => ok({ content: 'new\n', encoding: 'utf-8', line_count: 2 })
    await git.showDiffView('/repo/web', 'web/src/a.ts')
    expect(changing('git_repo_root')).toEqual([{ repo_path: '/repo/web' }])
    expect(changing('read_file').map((a) => a.path)).toEqual(['/repo/web/src/a.ts'])
    expect(useEditorStore().activeTab?.diffData).toMatchObject({
      fullPath: '/repo/web/src/a.ts',
      repoPath: '/repo/web',
      modifiedContent: 'new\n',
    })
  })

  it('a new file gets an empty committed text', async () => {
    const git = useGitStore()
    handlers.git_show = () => fail("fatal: path 'n.txt' exists on disk, but not in 'HEAD'")
    handlers.read_file = () => ok({ content: 'x', encoding: 'utf-8', line_count: 1 })
    await git.showDiffView('/repo', 'n.txt')
    expect(useEditorStore().activeTab?.diffData?.originalContent).toBe('')
  })

  it('checkout: nothing for no paths; closes the diff tabs on success; keeps the list on failure', async () => {
    const git = useGitStore()
    const editor = useEditorStore()
    expect(await git.checkout('/repo', [])).toEqual({ ok: true })
    expect(changing('git_checkout')).toEqual([])

    handlers.git_status = () => ok([entry('a'), entry('b')])
    await git.refresh('/repo')
    editor.openDiffTab({ filePath: 'a', fullPath: '/repo/a', language: '' })
    handlers.git_checkout = () => fail('error: pathspec did not match')
    expect(await git.checkout('/repo', ['a'])).toEqual({ ok: false, error: 'error: pathspec did not match' })
    expect(git.changedFiles.map((f) => f.path)).toEqual(['a', 'b'])
    expect(editor.tabs).toHaveLength(1)

    handlers.git_checkout = () => ok(true)
    handlers.git_status = () => ok([entry('b')])
    expect(await git.checkout('/repo', ['a'])).toEqual({ ok: true })
    expect(changing('git_checkout').at(-1)).toEqual({ repo_path: '/repo', file_paths: ['a'] })
    expect(editor.tabs).toEqual([])
    expect(git.changedFiles.map((f) => f.path)).toEqual(['b'])
  })
})

describe('GitPanel', () => {
  const mountPanel = async () => {
    wrapper = mount(GitPanel, {
      attachTo: document.body,
      global: { plugins: [pinia, createInterfaceTranslator('en-US')] },
    })
    await flushPromises()
    return wrapper
  }

  it('shows the tree, selects a folder partly, and a file click selects it and opens its diff', async () => {
    useEditorStore().workspacePath = '/repo'
    handlers.git_status = () =>
      ok([entry('src/a.ts', { staged: true, size: null }), entry('src/b.ts'), entry('top.md', { size: 2048 })])
    handlers.git_branch_status = () => ok({ upToDate: false, ahead: 1, behind: 0, hasUpstream: true, fetchOk: true })
    handlers.read_file = () => ok({ content: 'x', encoding: 'utf-8', line_count: 1 })
    const w = await mountPanel()
    expect(w.find('.git-branch').text()).toBe('main')
    expect(w.find('.git-pill').text()).toBe('↑1')
    expect(w.findAll('.git-row').map((r) => r.attributes('data-path'))).toEqual(['src', 'top.md'])

    await w.find('.git-folder-row').trigger('click')
    expect(w.findAll('.git-row').map((r) => r.attributes('data-path'))).toEqual([
      'src',
      'src/a.ts',
      'src/b.ts',
      'top.md',
    ])
    expect(w.find('.git-file-row[data-path="src/a.ts"] .git-staged').exists()).toBe(true)

    await w.find('.git-file-row[data-path="src/a.ts"] .git-check').trigger('click')
    const folderBox = w.find('.git-folder-row .git-check').element as HTMLInputElement
    expect(folderBox.indeterminate).toBe(true)
    expect(w.find('.git-summary').text()).toBe('3 changes · 1 selected')

    await w.find('.git-file-row[data-path="top.md"] .git-name').trigger('click')
    await flushPromises()
    expect(w.find('.git-summary').text()).toBe('3 changes · 2 selected · 2.0 KB')
    expect(useEditorStore().activeTab?.id).toBe('special:diff:/repo/top.md')

    await w.find('.git-folder-row .git-check').trigger('click')
    expect((w.find('.git-folder-row .git-check').element as HTMLInputElement).checked).toBe(true)
    expect(w.find('.git-folder-row').exists()).toBe(true)
  })

  it('reverts a folder after the confirmation, in one call', async () => {
    useEditorStore().workspacePath = '/repo'
    handlers.git_status = () => ok([entry('src/a.ts'), entry('src/b.ts', { status: 'untracked' })])
    const w = await mountPanel()
    await w.find('.git-folder-row').trigger('contextmenu')
    const item = document.querySelector('.context-menu-item') as HTMLElement
    expect(item.textContent).toContain('Revert folder (2 files)')
    item.click()
    await flushPromises()
    expect(document.querySelector('.confirm-message')?.textContent).toBe(
      'Revert all 2 files in this folder to their previous state? This action cannot be undone.',
    )
    expect(changing('git_checkout')).toEqual([])
    ;(document.querySelector('.confirm-ok') as HTMLElement).click()
    await flushPromises()
    expect(changing('git_checkout')).toEqual([{ repo_path: '/repo', file_paths: ['src/a.ts', 'src/b.ts'] }])
  })

  // What the settings keep to trust /real/repo: the repository's identity as the native side gave it.
  const REAL_REPO_TRUST = JSON.stringify({ workTree: '/real/repo', gitDir: '/real/repo/.git', device: 1, inode: 2 })

  // Every kind of program the repository can define is named in the offer, in both languages.
  it.each([
    {
      language: 'en-US',
      text:
        'This repository defines programs that Git would run for a status (filters, file-system monitor, text conversions, ' +
        'external diffs, hooks, signing program, ssh command, credential helpers, promisor remotes); they were not run.',
    },
    {
      language: 'zh-CN',
      text:
        '此仓库定义了 Git 读取状态时会运行的程序（过滤器、文件系统监视器、文本转换、外部差异程序、钩子、签名程序、ssh 命令、' +
        '凭据助手、承诺者远程仓库），这些程序未被运行。',
    },
  ])('names every kind of program in the offer ($language)', async ({ language, text }) => {
    useEditorStore().workspacePath = '/repo'
    const kinds = ['filter', 'fsmonitor', 'textconv', 'externalDiff', 'hooks', 'gpgProgram', 'sshCommand']
    kinds.push('credentialHelper', 'promisorRemote')
    handlers.git_repo_programs = () => ok({ path: '/repo', programs: kinds, trusted: false, trust: '{}' })
    wrapper = mount(GitPanel, { global: { plugins: [pinia, createInterfaceTranslator(language)] } })
    await flushPromises()
    expect(wrapper.find('.git-untrusted-programs').text()).toBe(text)
  })

  // A repository whose configuration names its own work tree cannot be trusted: no trust is offered.
  it('a commit still running can be cancelled from the box, and its answer is shown', async () => {
    useEditorStore().workspacePath = '/repo'
    handlers.git_status = () => ok([entry('a.txt', { staged: true })])
    let answer!: (value: unknown) => void
    handlers.git_commit = () => new Promise((resolve) => (answer = resolve))
    handlers.git_cancel = () => {
      answer(keyedFail('GIT_CANCELLED', { command: 'commit' }))
      return ok(1)
    }
    const w = await mountPanel()
    expect(w.find('.git-cancel-btn').exists()).toBe(false)
    await w.find('.git-file-row[data-path="a.txt"] .git-check').trigger('click')
    await w.find('.git-commit-btn').trigger('click')
    await flushPromises()
    await w.find('.git-cancel-btn').trigger('click')
    await flushPromises()
    expect(changing('git_cancel')).toEqual([{ repo_path: '/repo' }])
    expect(w.find('.git-cancel-btn').exists()).toBe(false)
    expect(w.find('.git-error').exists()).toBe(true)
  })

  it('offers no trust where the repository cannot be trusted', async () => {
    useEditorStore().workspacePath = '/repo'
    handlers.git_repo_programs = () => ok({ path: '/other', programs: ['filter'], trusted: false, trust: null })
    const w = await mountPanel()
    expect(w.find('.git-untrusted-programs').exists()).toBe(true)
    expect(w.find('.git-trust').exists()).toBe(false)
    expect(w.find('.git-untrusted-cannot').text()).toContain('cannot be trusted')
  })

  // A repository with a filter and a monitor of its own, queried without them: the panel says so in
  // the user's language and trusts the repository only once the user confirms.
  it.each([
    {
      language: 'en-US',
      programs:
        'This repository defines programs that Git would run for a status (filters, file-system monitor); they were not run.',
      filters: "Its status may differ from Git's, because the repository's own filters were not run.",
    },
    {
      language: 'zh-CN',
      programs: '此仓库定义了 Git 读取状态时会运行的程序（过滤器、文件系统监视器），这些程序未被运行。',
      filters: '由于未运行仓库自身的过滤器，此处的状态可能与 Git 显示的不同。',
    },
  ])(
    'says which programs of the repository were not run, and trusts it after the confirmation ($language)',
    async ({ language, programs, filters }) => {
      useEditorStore().workspacePath = '/work/repo'
      let trusted = false
      handlers.git_repo_programs = () =>
        ok({ path: '/real/repo', programs: ['filter', 'fsmonitor'], trusted, trust: REAL_REPO_TRUST })
      handlers.git_status = () => ok(trusted ? [] : [entry('secret.txt')])
      wrapper = mount(GitPanel, {
        attachTo: document.body,
        global: { plugins: [pinia, createInterfaceTranslator(language)] },
      })
      await flushPromises()
      expect(wrapper.find('.git-untrusted-programs').text()).toBe(programs)
      expect(wrapper.find('.git-untrusted-filters').text()).toBe(filters)

      await wrapper.find('.git-trust').trigger('click')
      expect(document.querySelector('.confirm-message')?.textContent).toContain('/real/repo')
      ;(document.querySelector('.confirm-cancel') as HTMLElement).click()
      await flushPromises()
      expect(changing('update_settings')).toEqual([])

      await wrapper.find('.git-trust').trigger('click')
      handlers.update_settings = (args) => {
        trusted = true
        return ok(settingsRecord(args))
      }
      ;(document.querySelector('.confirm-ok') as HTMLElement).click()
      await flushPromises()
      expect(changing('update_settings')).toEqual([{ trustedRepositories: [REAL_REPO_TRUST] }])
      expect(wrapper.find('.git-untrusted').exists()).toBe(false)
      expect(wrapper.find('.git-empty').exists()).toBe(true)
    },
  )

  it.each([
    {
      name: 'no programs of its own',
      programs: { path: '/repo', programs: [], trusted: false, trust: '{}' },
      note: false,
      filters: false,
    },
    {
      name: 'trusted',
      programs: { path: '/repo', programs: ['filter'], trusted: true, trust: '{}' },
      note: false,
      filters: false,
    },
    {
      name: 'only a monitor',
      programs: { path: '/repo', programs: ['fsmonitor'], trusted: false, trust: '{}' },
      note: true,
      filters: false,
    },
    { name: 'outside a work tree', programs: null, note: false, filters: false },
  ])('a repository with $name', async ({ programs, note, filters }) => {
    useEditorStore().workspacePath = '/repo'
    handlers.git_repo_programs = () => ok(programs)
    const w = await mountPanel()
    expect(w.find('.git-untrusted').exists()).toBe(note)
    expect(w.find('.git-untrusted-filters').exists()).toBe(filters)
  })

  it.each([
    { locale: 'en-US', label: 'Conflict', tip: 'Merge conflict: resolve the file, then select it and commit' },
    { locale: 'zh-CN', label: '冲突', tip: '合并冲突：解决该文件后选中它再提交' },
  ])('marks a conflicted file as such in $locale', async ({ locale, label, tip }) => {
    useEditorStore().workspacePath = '/repo'
    handlers.git_status = () => ok([entry('both.txt', { status: 'conflicted' }), entry('plain.txt')])
    wrapper = mount(GitPanel, {
      attachTo: document.body,
      global: { plugins: [pinia, createInterfaceTranslator(locale)] },
    })
    await flushPromises()
    const row = wrapper.find('.git-file-row[data-path="both.txt"]')
    expect(row.find('.git-badge').text()).toBe('U')
    expect(row.find('.git-badge').attributes('title')).toBe(tip)
    expect(row.find('.git-conflict').text()).toBe(label)
    expect(wrapper.find('.git-file-row[data-path="plain.txt"] .git-conflict').exists()).toBe(false)
  })

  it.each([
    { locale: 'en-US', text: 'These files still have conflicts: aa, uu' },
    { locale: 'zh-CN', text: '以下文件仍有冲突：aa, uu' },
  ])('a commit stopped by conflicts names the files still in conflict ($locale)', async ({ locale, text }) => {
    setLanguage(locale)
    onTestFinished(() => setLanguage('zh-CN'))
    useEditorStore().workspacePath = '/repo'
    handlers.git_status = () => ok([entry('aa', { status: 'conflicted' }), entry('uu', { status: 'conflicted' })])
    handlers.git_commit = () => keyedFail('GIT_CONFLICTS_LEFT', { files: 'aa, uu' })
    const w = await mountPanel()
    const git = useGitStore()
    git.toggleFile('uu')
    await git.commit('/repo')
    await flushPromises()
    expect(changing('git_add')).toEqual([{ repo_path: '/repo', file_paths: ['uu'] }])
    expect(w.find('.git-error').text()).toBe(text)
  })

  it('without a workspace asks for a folder and closing the workspace resets the store', async () => {
    const editor = useEditorStore()
    const git = useGitStore()
    const w = await mountPanel()
    expect(w.find('.git-empty').text()).toBe('Please open a folder first')
    editor.workspacePath = '/repo'
    handlers.git_status = () => ok([entry('a')])
    await flushPromises()
    git.selectAll()
    editor.workspacePath = ''
    await flushPromises()
    expect(git.changedFiles).toEqual([])
    expect([...git.selectedFiles]).toEqual([])
  })
})
