import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { FileNode } from '../../ipc/types'
import { useTransport } from '../../shell'
import { useFakeDisk, useTestTree, type FakeDisk } from './tree.testing'
import { useTreeDelete } from './treeDelete'

let disk: FakeDisk
let ctx: ReturnType<typeof useTestTree>
const node = (path: string, is_dir = false): FileNode => ({ name: path.split('/').pop() as string, path, is_dir })

beforeEach(async () => {
  disk = useFakeDisk(['/w/src/a.ts', '/w/src/lib/x.ts', '/w/srcx/b.ts', '/w/README.md'])
  ctx = useTestTree('/w')
  for (const path of ['/w/src/a.ts', '/w/src/lib/x.ts', '/w/srcx/b.ts', '/w/README.md'])
    await ctx.editor.openFile(path, path.split('/').pop() as string)
})
afterEach(() => useTransport(null))

function setup(selected: string[] = []) {
  const selection = ref(selected)
  const options = {
    selection,
    setSelection: vi.fn((paths: string[]) => (selection.value = paths)),
    closeMenu: vi.fn(),
    reloadFolder: vi.fn(async () => {}),
    refreshTree: vi.fn(async () => {}),
  }
  return { del: useTreeDelete(ctx, options), options }
}
const openTabs = () => ctx.editor.tabs.map((t) => t.path)

describe('deleting one entry', () => {
  it('asks first; on yes deletes, reloads the parent and closes the tabs inside it', async () => {
    const { del, options } = setup()
    del.deleteNode(node('/w/src', true))
    expect(options.closeMenu).toHaveBeenCalled()
    expect(del.confirmState).toMatchObject({
      visible: true,
      title: 'contextMenu.deleteConfirmTitle',
      message: 'contextMenu.deleteConfirmFolder {"name":"src"}',
      warning: 'contextMenu.deleteConfirmWarning',
    })
    expect(disk.sent('delete_path')).toEqual([])
    await del.onConfirm()
    expect(del.confirmState.visible).toBe(false)
    expect(disk.calls.find((c) => c.cmd === 'delete_path')?.args).toEqual({ path: '/w/src', recursive: true })
    expect(options.reloadFolder).toHaveBeenCalledWith('/w')
    expect(openTabs()).toEqual(['/w/srcx/b.ts', '/w/README.md'])
  })

  it('a file is deleted without recursion; cancelling deletes nothing', async () => {
    const { del } = setup()
    del.deleteNode(node('/w/README.md'))
    expect(del.confirmState.message).toBe('contextMenu.deleteConfirmFile {"name":"README.md"}')
    del.onCancelConfirm()
    await del.onConfirm()
    expect(disk.calls.filter((c) => c.cmd === 'delete_path')).toEqual([])
    del.deleteNode(node('/w/README.md'))
    await del.onConfirm()
    expect(disk.calls.find((c) => c.cmd === 'delete_path')?.args).toEqual({ path: '/w/README.md', recursive: false })
  })

  it('a refused delete keeps the tabs and the tree', async () => {
    disk.answer('delete_path', () => ({ ok: false, error: { code: 'PERMISSION_DENIED', message: 'no' } }))
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { del, options } = setup()
    del.deleteNode(node('/w/src', true))
    await del.onConfirm()
    expect(openTabs()).toHaveLength(4)
    expect(options.reloadFolder).not.toHaveBeenCalled()
    expect(warn).toHaveBeenCalled()
  })
})

describe('deleting the selection', () => {
  it('asks with the count, then deletes each path, closes their tabs, refreshes and clears the selection', async () => {
    const { del, options } = setup(['/w/src/lib', '/w/README.md'])
    del.bulkDelete()
    expect(del.confirmState.message).toBe('contextMenu.bulkDeleteConfirm {"count":2}')
    await del.onConfirm()
    expect(disk.calls.filter((c) => c.cmd === 'delete_path').map((c) => c.args)).toEqual([
      { path: '/w/src/lib', recursive: true },
      { path: '/w/README.md', recursive: true },
    ])
    expect(openTabs()).toEqual(['/w/src/a.ts', '/w/srcx/b.ts'])
    expect(options.refreshTree).toHaveBeenCalledTimes(1)
    expect(options.setSelection).toHaveBeenCalledWith([], '')
  })

  it('closes only the tabs of what was deleted: a path whose delete failed keeps its tab and edits', async () => {
    disk.answer('delete_path', (a) =>
      a.path === '/w/src' ? { ok: false, error: { code: 'IO_ERROR', message: 'busy' } } : { ok: true, data: true },
    )
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    ctx.editor.setTabContent('tab:/w/src/a.ts', 'unsaved')
    const { del } = setup(['/w/src', '/w/README.md'])
    del.bulkDelete()
    await del.onConfirm()
    expect(openTabs()).toEqual(['/w/src/a.ts', '/w/src/lib/x.ts', '/w/srcx/b.ts'])
    expect(ctx.editor.tabs[0]).toMatchObject({ content: 'unsaved', dirty: true })
  })

  it.each([
    { name: 'the workspace root', selection: ['/w', '/w/README.md'] },
    { name: 'the workspace root given with a trailing "/"', selection: ['/w/README.md', '/w/'] },
  ])('a selection holding $name is refused with a message, before any question', async ({ selection }) => {
    const { del, options } = setup(selection)
    del.bulkDelete()
    expect(ctx.alerts).toEqual(['fileTree.deleteRootRefused'])
    expect(del.confirmState.visible).toBe(false)
    await del.removeEntries(selection)
    expect(disk.sent('delete_path')).toEqual([])
    expect(openTabs()).toHaveLength(4)
    expect(options.refreshTree).not.toHaveBeenCalled()
  })

  it('a folder whose name only begins like the workspace is no root', async () => {
    const { del } = setup(['/w/srcx'])
    ctx.editor.workspacePath = '/w/src'
    del.bulkDelete()
    expect(del.confirmState.visible).toBe(true)
  })

  it('the paths asked about are the ones deleted, whatever the selection becomes meanwhile', async () => {
    const { del, options } = setup(['/w/README.md'])
    del.bulkDelete()
    options.selection.value = ['/w/src']
    await del.onConfirm()
    expect(disk.sent('delete_path')).toEqual(['delete_path /w/README.md'])
  })

  it('a confirmed action that throws is logged and the dialog closes', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { del, options } = setup()
    options.reloadFolder.mockRejectedValueOnce(new Error('listing broke'))
    del.deleteNode(node('/w/README.md'))
    await del.onConfirm()
    expect(del.confirmState).toMatchObject({ visible: false, action: null })
    expect(warn).toHaveBeenCalledWith('[FileTree] confirmed action failed:', expect.any(Error))
  })
})
