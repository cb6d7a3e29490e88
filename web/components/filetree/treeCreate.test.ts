import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useTransport } from '../../shell'
import { useFakeDisk, useTestTree, type FakeDisk } from './tree.testing'
import { useInlineCreate } from './treeCreate'
import { hasPath } from './treePaths'

let disk: FakeDisk
let ctx: ReturnType<typeof useTestTree>

beforeEach(() => {
  disk = useFakeDisk(['/w/src/a.ts', '/w/docs/'])
  ctx = useTestTree('/w')
})
afterEach(() => useTransport(null))

function setup() {
  const options = {
    isExpanded: (p: string) => hasPath(ctx.editor.expandedDirs, p),
    closeMenu: vi.fn(),
    reloadFolder: vi.fn(async () => {}),
    reveal: vi.fn(async () => {}),
  }
  return { create: useInlineCreate(ctx, options), options }
}

describe('inline create', () => {
  it('a file lands in its folder, which is reloaded; the file is revealed and opened', async () => {
    const { create, options } = setup()
    create.startCreate('file', '/w/src')
    expect(options.closeMenu).toHaveBeenCalled()
    expect(create.rootCreating.value).toBe(false)
    await create.confirmCreate('  b.ts ')
    expect(disk.entries.get('/w/src/b.ts')).toBe(false)
    expect(options.reloadFolder).toHaveBeenCalledWith('/w/src')
    expect(options.reveal).toHaveBeenCalledWith('/w/src/b.ts')
    expect(create.creating.type).toBeNull()
    await vi.waitFor(() => expect(ctx.editor.tabs.map((tab) => tab.id)).toEqual(['tab:/w/src/b.ts']))
  })

  it('a folder at the root is created, not opened; the row shows at the root', async () => {
    const { create } = setup()
    create.startCreate('folder', '/w')
    expect(create.rootCreating.value).toBe(true)
    await create.confirmCreate('lib')
    expect(disk.entries.get('/w/lib')).toBe(true)
    expect(ctx.editor.tabs).toEqual([])
  })

  it('a folder that is closed opens so the row can show inside it; the workspace does not toggle', () => {
    const { create } = setup()
    create.startCreate('file', '/w/docs')
    create.startCreate('file', '/w')
    expect([...ctx.editor.expandedDirs]).toEqual(['/w/docs'])
  })

  it.each([
    { name: 'a closed folder', expanded: false, listing: 'fails' },
    { name: 'an open folder whose last listing failed', expanded: true, listing: 'fails' },
    { name: 'an open folder whose last listing failed', expanded: true, listing: 'works now' },
  ])('create in $name when its listing $listing', async ({ expanded, listing }) => {
    ctx.editor.fileTree = [{ name: 'src', path: '/w/src', is_dir: true, children: null }]
    if (expanded) ctx.editor.expandedDirs = new Set(['/w/src'])
    if (listing === 'fails') {
      disk.answer('read_dir', () => ({
        ok: false,
        error: { code: 'IO_ERROR', message: 'IO error: Permission denied' },
      }))
    }
    const { create } = setup()
    await create.startCreate('file', '/w/src')
    expect(disk.sent('read_dir')).toEqual(['read_dir /w/src'])
    if (listing === 'fails') {
      // The row could never show: create mode ends, so the tree's keys work again.
      expect(create.creating.type).toBeNull()
      expect(ctx.alerts).toEqual(['fileTree.createFailed {"message":"IO error: Permission denied"}'])
    } else {
      expect(create.creating).toMatchObject({ type: 'file', target: '/w/src' })
      expect(ctx.editor.fileTree[0].children?.map((n) => n.name)).toEqual(['a.ts'])
      expect(ctx.alerts).toEqual([])
    }
  })

  it('a listing that fails after another create started leaves the newer row alone', async () => {
    let fail = () => {}
    disk.answer(
      'read_dir',
      () =>
        new Promise((resolve) => (fail = () => resolve({ ok: false, error: { code: 'IO_ERROR', message: 'gone' } }))),
    )
    const { create } = setup()
    const first = create.startCreate('file', '/w/src')
    await create.startCreate('folder', '/w')
    fail()
    await first
    expect(create.creating).toMatchObject({ type: 'folder', target: '/w' })
    expect(ctx.alerts).toEqual([])
  })

  it.each([
    {
      name: 'the name is taken',
      answer: { ok: false, error: { code: 'ALREADY_EXISTS', message: 'x' } },
      alert: 'fileTree.createFailed {"message":"fileTree.exists"}',
    },
    {
      name: 'the native side refuses',
      answer: { ok: false, error: { code: 'IO_ERROR', message: 'disk full' } },
      alert: 'fileTree.createFailed {"message":"disk full"}',
    },
    {
      name: 'no message comes back',
      answer: { ok: false },
      alert: 'fileTree.createFailed {"message":"update.unknownError"}',
    },
  ])('$name: the user is told and the row closes', async ({ answer, alert }) => {
    disk.answer('create_file', () => answer)
    const { create, options } = setup()
    create.startCreate('file', '/w/src')
    await create.confirmCreate('a.ts')
    expect(ctx.alerts).toEqual([alert])
    expect(options.reveal).not.toHaveBeenCalled()
    expect(create.creating.type).toBeNull()
  })

  it('a failure after the create is an error alert', async () => {
    const { create, options } = setup()
    options.reloadFolder.mockRejectedValueOnce(new Error('listing broke'))
    create.startCreate('file', '/w')
    await create.confirmCreate('x')
    expect(ctx.alerts).toEqual(['fileTree.createError {"message":"listing broke"}'])
    expect(create.creating.type).toBeNull()
  })

  it('an empty name cancels without a command', async () => {
    const { create } = setup()
    create.startCreate('file', '/w')
    await create.confirmCreate('   ')
    expect(disk.sent('create_file')).toEqual([])
    expect(create.creating.type).toBeNull()
  })

  it('confirming twice creates once; the finished create leaves a row started after it open', async () => {
    let release = () => {}
    disk.answer('create_file', () => new Promise((resolve) => (release = () => resolve({ ok: true, data: null }))))
    const { create } = setup()
    create.startCreate('file', '/w')
    const first = create.confirmCreate('a')
    void create.confirmCreate('a')
    create.cancelCreate()
    expect(create.creating.type).toBe('file')
    await Promise.resolve()
    create.startCreate('folder', '/w/src')
    release()
    await first
    expect(disk.sent('create_file')).toEqual(['create_file /w/a'])
    expect(create.creating).toMatchObject({ type: 'folder', target: '/w/src' })
  })
})
