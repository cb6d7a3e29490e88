import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { FileNode } from '../../ipc/types'
import { useTransport } from '../../shell'
import { useSettingsStore } from '../../stores/settings'
import { useFakeDisk, useTestTree, type FakeDisk } from './tree.testing'
import { gitignorePattern, isListed, parseGitignore, useTreeExclusions } from './treeExclusions'

const node = (path: string, is_dir = true): FileNode => ({ name: path.split('/').pop() as string, path, is_dir })

describe('.gitignore entries', () => {
  it('keeps the trimmed lines that are neither empty nor comments', () => {
    expect([...parseGitignore('# build\ndist/\n\n  node_modules  \n*.log\r\n#x\n')]).toEqual([
      'dist/',
      'node_modules',
      '*.log',
    ])
  })

  const entries = parseGitignore('dist/\nsrc/gen\nnotes.md')
  it.each([
    { path: '/w/dist', listed: true },
    { path: '/w/src/gen', listed: true },
    { path: '/w/notes.md', listed: true },
    { path: '/w/src', listed: false },
    { path: '/w/src/gen/a.ts', listed: false },
    { path: '/w/src\\gen', workspace: '/w', listed: false },
  ])('$path listed: $listed', ({ path, workspace = '/w', listed }) => {
    expect(isListed(entries, workspace, path)).toBe(listed)
  })
})

describe('.gitignore entries of names that read as patterns', () => {
  it.each([
    ['*', '\\*'],
    ['#x', '\\#x'],
    ['sub/#x', 'sub/#x'],
    ['!important', '\\!important'],
    ['trail ', 'trail\\ '],
    [' lead', '\\ lead'],
    ['a[1]?', 'a\\[1]\\?'],
    ['back\\slash', 'back\\\\slash'],
    ['plain/name.txt', 'plain/name.txt'],
  ])('%j is written as %j', (name, pattern) => expect(gitignorePattern(name)).toBe(pattern))

  // As the native side writes them: a file listed is the one the line names, and no other.
  const entries = parseGitignore('\\*\ntrail\\ \n\\#x/\nends\\\\  \r\n')
  it.each([
    { path: '/w/*', listed: true },
    { path: '/w/x', listed: false },
    { path: '/w/trail ', listed: true },
    { path: '/w/trail', listed: false },
    { path: '/w/#x', listed: true },
  ])('$path listed: $listed', ({ path, listed }) => expect(isListed(entries, '/w', path)).toBe(listed))
  it('keeps an escaped blank at the end of a line and drops the others', () => {
    expect([...entries]).toEqual(['\\*', 'trail\\ ', '\\#x/', 'ends\\\\'])
  })
})

describe('exclusions and the Git items', () => {
  let disk: FakeDisk
  let ctx: ReturnType<typeof useTestTree>

  beforeEach(() => {
    disk = useFakeDisk(['/w/dist/', '/w/src/a.ts', '/w/.gitignore'])
    disk.files.set('/w/.gitignore', 'dist/\n')
    disk.answer('git_is_repo', () => ({ ok: true, data: true }))
    ctx = useTestTree('/w')
  })
  afterEach(() => useTransport(null))

  function setup(selected: string[] = []) {
    const selection = ref(selected)
    const options = {
      settings: useSettingsStore(),
      workspace: ctx.workspace,
      selection,
      setSelection: vi.fn(),
      closeMenu: vi.fn(),
      refreshTree: vi.fn(async () => {}),
    }
    return { ex: useTreeExclusions(options), options }
  }

  it('reads whether the workspace is a repository and what its .gitignore lists', async () => {
    const { ex } = setup()
    await ex.checkRepo()
    await ex.readGitignore()
    expect(ex.inGitRepo.value).toBe(true)
    expect(ex.isGitignored(node('/w/dist'))).toBe(true)
    expect(ex.isGitignored(node('/w/src'))).toBe(false)
    disk.files.delete('/w/.gitignore')
    disk.entries.delete('/w/.gitignore')
    await ex.readGitignore()
    expect(ex.isGitignored(node('/w/dist'))).toBe(false)
  })

  // With a sub-folder of the repository open, the workspace's own .gitignore was read and its
  // lines taken relative to the workspace: the items named the wrong file.
  it('in a sub-folder of a repository reads the .gitignore at its top, relative to the top', async () => {
    disk = useFakeDisk(['/r/.gitignore', '/r/w/dist/', '/r/w/src/', '/r/w/.gitignore'])
    disk.files.set('/r/.gitignore', 'w/dist/\n')
    disk.files.set('/r/w/.gitignore', 'src/\n')
    disk.answer('git_repo_root', () => ({ ok: true, data: '/r' }))
    ctx = useTestTree('/r/w')
    const { ex } = setup()
    await ex.readGitignore()
    expect(disk.sent('read_file')).toEqual(['read_file /r/.gitignore'])
    expect(ex.isGitignored(node('/r/w/dist'))).toBe(true)
    expect(ex.isGitignored(node('/r/w/src'))).toBe(false)
  })

  it.each([
    { answer: { ok: true, data: false }, inRepo: false },
    { answer: { ok: false, error: { code: 'GIT_NOT_FOUND', message: 'no git' } }, inRepo: false },
  ])('a repository check answering $answer.data gives $inRepo', async ({ answer, inRepo }) => {
    disk.answer('git_is_repo', () => answer)
    const { ex } = setup()
    await ex.checkRepo()
    expect(ex.inGitRepo.value).toBe(inRepo)
  })

  it('adding to .gitignore asks Git, rereads the entries, refreshes the tree and the Git panel', async () => {
    const { ex, options } = setup()
    disk.answer('git_add_to_gitignore', (a) => {
      disk.files.set('/w/.gitignore', `dist/\n${(a.file_path as string).slice(3)}\n`)
      return { ok: true, data: null }
    })
    await ex.gitignoreItem(node('/w/src'), true)
    expect(options.closeMenu).toHaveBeenCalled()
    expect(disk.sent('git_add_to_gitignore')).toEqual(['git_add_to_gitignore /w /w/src'])
    expect(options.refreshTree).toHaveBeenCalled()
    expect(ex.isGitignored(node('/w/src'))).toBe(true)
    expect(disk.sent('git_status')).toEqual(['git_status /w'])
  })

  it('a folder inside an excluded one is listed itself by the item, and taken off again by it', () => {
    const { ex, options } = setup()
    const settings = options.settings
    settings.addExcludedPath('/w/dist')
    ex.toggleExclude(node('/w/dist/sub'))
    expect(settings.excludedPaths).toEqual(['/w/dist', '/w/dist/sub'])
    ex.toggleExclude(node('/w/dist'))
    expect(settings.excludedPaths).toEqual(['/w/dist/sub'])
    expect(settings.isPathExcluded('/w/dist/sub/x')).toBe(true)
    ex.toggleExclude(node('/w/dist/sub'))
    expect(settings.excludedPaths).toEqual([])
  })

  it('excluding toggles one folder; the bulk item excludes the selection and clears it', () => {
    const { ex, options } = setup(['/w/dist', '/w/src/a.ts'])
    const settings = options.settings
    ex.toggleExclude(node('/w/dist'))
    expect(settings.excludedPaths).toEqual(['/w/dist'])
    ex.toggleExclude(node('/w/dist'))
    expect(settings.excludedPaths).toEqual([])
    ex.bulkExclude()
    expect(settings.excludedPaths).toEqual(['/w/dist', '/w/src/a.ts'])
    expect(options.setSelection).toHaveBeenCalledWith([], '')
  })
})
