import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useTransport } from '../../shell'
import { useFakeDisk, useTestTree, type FakeDisk } from './tree.testing'
import { moveRefusal, useTreeMoves } from './treeMoves'

describe('moves that are refused before anything is renamed', () => {
  it.each([
    {
      name: 'one entry into its own folder',
      paths: ['/w/src/a.ts'],
      folder: '/w/src',
      refusal: 'fileTree.moveSameFolder',
    },
    {
      name: 'a folder onto itself',
      paths: ['/w/src', '/w/b.ts'],
      folder: '/w/src',
      refusal: 'fileTree.moveSameFolder',
    },
    {
      name: 'a folder into its own subfolder',
      paths: ['/w/b.ts', '/w/src'],
      folder: '/w/src/lib',
      refusal: 'fileTree.moveIntoItself',
    },
    { name: 'an entry into a sibling whose name it begins', paths: ['/w/src'], folder: '/w/srcx', refusal: null },
    {
      name: 'two entries of one folder back into it',
      paths: ['/w/src/a.ts', '/w/src/b.ts'],
      folder: '/w/src',
      refusal: null,
    },
    { name: 'one entry into another folder', paths: ['/w/src/a.ts'], folder: '/w/docs', refusal: null },
    { name: 'into a folder that differs only in case', paths: ['/w/src/a.ts'], folder: '/w/Src', refusal: null },
    { name: 'a folder into its namesake that differs in case', paths: ['/w/src'], folder: '/w/SRC/lib', refusal: null },
    {
      name: 'a folder into its subfolder named with a trailing "/"',
      paths: ['/w/src'],
      folder: '/w/src/lib/',
      refusal: 'fileTree.moveIntoItself',
    },
  ])('$name: $refusal', ({ paths, folder, refusal }) => {
    expect(moveRefusal(paths, folder)).toBe(refusal)
  })
})

describe('moving entries', () => {
  let disk: FakeDisk
  let ctx: ReturnType<typeof useTestTree>

  beforeEach(() => {
    disk = useFakeDisk(['/w/src/a.ts', '/w/src/b.ts', '/w/src/lib/', '/w/docs/b.ts', '/w/README.md'])
    ctx = useTestTree('/w')
  })
  afterEach(() => useTransport(null))

  function setup() {
    const options = { reloadFolder: vi.fn(async () => {}), reveal: vi.fn(async () => {}) }
    return { moves: useTreeMoves(ctx, options), options }
  }

  it('renames each entry into the folder, reloads the folders, reveals the first and keeps open tabs on them', async () => {
    await ctx.editor.openFile('/w/src/a.ts', 'a.ts')
    const { moves, options } = setup()
    expect(await moves.moveEntries(['/w/src/a.ts', '/w/README.md'], '/w/src/lib')).toBe(true)
    expect(disk.sent('rename_path')).toEqual([
      'rename_path /w/src/a.ts /w/src/lib/a.ts',
      'rename_path /w/README.md /w/src/lib/README.md',
    ])
    expect(disk.sent('copy_path', 'delete_path')).toEqual([])
    expect(options.reloadFolder.mock.calls).toEqual([['/w/src'], ['/w'], ['/w/src/lib']])
    expect(options.reveal).toHaveBeenCalledWith('/w/src/lib/a.ts')
    expect(ctx.editor.tabs.map((t) => t.id)).toEqual(['tab:/w/src/lib/a.ts'])
  })

  it.each([
    { name: 'a refused move', paths: ['/w/src/a.ts'], folder: '/w/src', alert: 'fileTree.moveSameFolder' },
    {
      name: 'a name taken in the folder',
      paths: ['/w/README.md', '/w/src/b.ts'],
      folder: '/w/docs',
      alert: 'fileTree.moveExists',
    },
  ])('$name moves nothing', async ({ paths, folder, alert }) => {
    const { moves, options } = setup()
    expect(await moves.moveEntries(paths, folder)).toBe(false)
    expect(ctx.alerts).toEqual([alert])
    expect(disk.sent('rename_path')).toEqual([])
    expect(options.reloadFolder).not.toHaveBeenCalled()
  })

  it('moving a folder keeps the tabs of the files below it on them', async () => {
    await ctx.editor.openFile('/w/src/a.ts', 'a.ts')
    await ctx.editor.openFile('/w/README.md', 'README.md')
    ctx.editor.setTabContent('tab:/w/src/a.ts', 'edited')
    const { moves } = setup()
    expect(await moves.moveEntries(['/w/src'], '/w/docs')).toBe(true)
    expect(ctx.editor.tabs.map((t) => [t.path, t.dirty])).toEqual([
      ['/w/docs/src/a.ts', true],
      ['/w/README.md', false],
    ])
  })

  it('no paths is no move', async () => {
    const { moves } = setup()
    expect(await moves.moveEntries([], '/w/docs')).toBe(false)
    // The editor store's own subscription to file changes is no command.
    expect(disk.calls.filter((c) => !c.cmd.startsWith('plugin:'))).toEqual([])
  })

  it('a partly failed move keeps what moved and names the rest in one alert', async () => {
    disk.answer('rename_path', (a) =>
      a.oldPath === '/w/src/b.ts'
        ? { ok: false, error: { code: 'PERMISSION_DENIED', message: 'locked' } }
        : { ok: true, data: null },
    )
    const { moves, options } = setup()
    expect(await moves.moveEntries(['/w/src/a.ts', '/w/src/b.ts'], '/w/src/lib')).toBe(false)
    expect(ctx.alerts).toEqual(['fileTree.moveFailed {"message":"b.ts: locked"}'])
    expect(options.reloadFolder.mock.calls).toEqual([['/w/src'], ['/w/src/lib']])
    expect(options.reveal).not.toHaveBeenCalled()
  })

  it('a drag move that fails on the way is an error alert', async () => {
    const { moves, options } = setup()
    options.reloadFolder.mockRejectedValueOnce(new Error('listing broke'))
    await moves.onDragMove(['/w/src/a.ts'], '/w/src/lib')
    expect(ctx.alerts).toEqual(['fileTree.moveError {"message":"listing broke"}'])
  })
})
