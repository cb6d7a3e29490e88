import { describe, expect, it } from 'vitest'

// The Git texts come in the interface language.
localStorage.setItem('velto_language', 'en-US')
const {
  getFileExtension,
  diffTabId,
  formatGitError,
  describeGitError,
  formatSize,
  cpuClass,
  formatLogTime,
  samePath,
  isWithinPath,
  rebasePath,
} = await import('./index')
const { baseName, segmentsBelow } = await import('./path')

const missing = 'Git not detected. Please install Git.'
const notRepo = 'Current folder is not a Git repository'
const folderGone = 'The project folder no longer exists'
const keyed = (key: string, params: Record<string, string>) => ({
  code: 'GIT_ERROR',
  message: 'in English',
  key,
  params,
})

describe('getFileExtension', () => {
  it.each([
    ['C:\\src\\Main.RS', 'rs'],
    ['/w/.gitignore', ''],
    ['Dockerfile', 'dockerfile'],
    ['/w/Makefile', 'makefile'],
    ['GNUmakefile', ''],
    ['archive.tar.gz', 'gz'],
    ['name.', ''],
    ['my.dir\\README', 'dir\\readme'],
    ['/w/my.dir/README', ''],
    ['a/b.c/d.TS', 'ts'],
    ['', ''],
  ])('%s → "%s"', (path, ext) => expect(getFileExtension(path)).toBe(ext))
})

// "\" is a character of a name on this platform: only "/" splits a path.
describe('path segments', () => {
  it.each([
    { path: '/w/back\\slash.txt', workspace: '/w', segments: ['back\\slash.txt'] },
    { path: '/w/back/slash/real.txt', workspace: '/w/', segments: ['back', 'slash', 'real.txt'] },
    { path: '/elsewhere/a\\b', workspace: '/w', segments: ['elsewhere', 'a\\b'] },
    { path: '/a.txt', workspace: '/', segments: ['a.txt'] },
  ])('$path below $workspace', ({ path, workspace, segments }) => {
    expect(segmentsBelow(path, workspace)).toEqual(segments)
    expect(baseName(path)).toBe(segments[segments.length - 1])
  })
})

describe('path identity', () => {
  it.each([
    { a: '/w/a.txt', b: '/w/a.txt', same: true },
    { a: '/w/A.txt', b: '/w/a.txt', same: false },
    { a: '/w/src/', b: '/w/src', same: true },
    { a: '/w/src//', b: '/w/src', same: true },
    { a: '/w\\src', b: '/w/src', same: false },
    { a: '/', b: '//', same: true },
    { a: '', b: '', same: true },
    { a: '/w/a.txt', b: '/w/a.txt ', same: false },
  ])('"$a" and "$b" are the same path: $same', ({ a, b, same }) => {
    expect(samePath(a, b)).toBe(same)
    expect(samePath(b, a)).toBe(same)
  })

  it.each([
    { path: '/w/src', folder: '/w/src', within: true },
    { path: '/w/src/a.ts', folder: '/w/src', within: true },
    { path: '/w/src/a.ts', folder: '/w/src/', within: true },
    { path: '/w/src/lib/x.ts', folder: '/w/src', within: true },
    { path: '/w/srcx', folder: '/w/src', within: false },
    { path: '/w/srcx/a.ts', folder: '/w/src', within: false },
    { path: '/w/Src/a.ts', folder: '/w/src', within: false },
    { path: '/w/src\\a.ts', folder: '/w/src', within: false },
    { path: '/w', folder: '/w/src', within: false },
    { path: '/w/a', folder: '/', within: true },
    { path: '/w/a', folder: '', within: false },
    { path: '', folder: '/w', within: false },
  ])('$path within "$folder": $within', ({ path, folder, within }) => {
    expect(isWithinPath(path, folder)).toBe(within)
  })

  it.each([
    { path: '/w/src', from: '/w/src', to: '/w/lib', moved: '/w/lib' },
    { path: '/w/src/a/b.ts', from: '/w/src', to: '/w/lib', moved: '/w/lib/a/b.ts' },
    { path: '/w/src/a/b.ts', from: '/w/src/', to: '/w/lib/', moved: '/w/lib/a/b.ts' },
    { path: '/w/srcx/b.ts', from: '/w/src', to: '/w/lib', moved: null },
    { path: '/a/b.ts', from: '/a', to: '/', moved: '/b.ts' },
  ])('$path moved with $from to $to is $moved', ({ path, from, to, moved }) => {
    expect(rebasePath(path, from, to)).toBe(moved)
  })
})

describe('diffTabId', () => {
  it('prefixes the full path', () => expect(diffTabId('C:\\w\\a.ts')).toBe('special:diff:C:\\w\\a.ts'))
})

describe('formatGitError and describeGitError', () => {
  it.each<[Parameters<typeof describeGitError>[0], string, string]>([
    ["'git' is not recognized as an internal or external command", missing, missing],
    ["'GIT' 不是内部或外部命令，也不是可运行的程序", missing, missing],
    [keyed('GIT_CANNOT_RUN', { reason: 'No such file' }), missing, missing],
    // A workspace folder removed while open is not a missing Git.
    [keyed('GIT_FOLDER_MISSING', { path: '/w/project' }), folderGone, folderGone],
    ['Cannot run git: program not found', missing, missing],
    ["not recognized: 'git'", "not recognized: 'git'", "not recognized: 'git'"],
    ['fatal: not a git repository (or any of the parent directories): .git', notRepo, notRepo],
    ['git rev-parse failed', notRepo, notRepo],
    ["fatal: pathspec 'x' did not match any files", notRepo, "pathspec 'x' did not match any files"],
    ['FATAL ERROR: disk full', notRepo, 'FATAL ERROR: disk full'],
    ['nothing to commit', 'nothing to commit', 'nothing to commit'],
    // The native side's failures that name files, in the user's language with the names kept.
    ...(
      [
        ['GIT_CONFLICTS_LEFT', 'aa, dd/x', 'These files still have conflicts: aa, dd/x'],
        ['GIT_MARKERS_LEFT', '{a}', 'These files still hold conflict markers: {a}'],
        ['GIT_NOTHING_TO_REVERT', 'a.txt', 'Nothing to revert: a.txt'],
        ['GIT_STILL_CHANGED', 'nested/', 'Still changed after the revert: nested/'],
        ['GIT_AMBIGUOUS_NAME', 'b\uFFFD', 'Several files show under this name and cannot be told apart: b\uFFFD'],
        ['GIT_WOULD_OVERWRITE', 'old.txt', 'Reverting would overwrite an untracked file: old.txt'],
      ] as const
    ).map(([key, files, text]): [ReturnType<typeof keyed>, string, string] => [keyed(key, { files }), text, text]),
    // A native text without a key is not read for its words.
    [{ code: 'GIT_ERROR', message: '以下文件仍有冲突: aa' }, '以下文件仍有冲突: aa', '以下文件仍有冲突: aa'],
    [null, '', ''],
  ])('%s', (text, formatted, described) => {
    expect(formatGitError(text)).toBe(formatted)
    expect(describeGitError(text)).toBe(described)
  })
})

describe('status bar figures', () => {
  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
  ])('%d bytes read %s', (n, text) => expect(formatSize(n)).toBe(text))

  it.each([
    [80.1, 'cpu-high'],
    [80, 'cpu-medium'],
    [50.5, 'cpu-medium'],
    [50, 'cpu-low'],
  ])('cpu %d is %s', (usage, cls) => expect(cpuClass(usage)).toBe(cls))

  it('log time is HH:MM:SS.mmm in local time', () => {
    const t = new Date(2024, 0, 2, 14, 3, 7, 45).getTime()
    expect(formatLogTime(t)).toBe('14:03:07.045')
  })
})
