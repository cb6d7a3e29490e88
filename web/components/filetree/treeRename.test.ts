import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FileNode } from '../../ipc/types'
import { useTransport } from '../../shell'
import { useFakeDisk, useTestTree, type FakeDisk } from './tree.testing'
import { useInlineRename } from './treeRename'

let disk: FakeDisk
let ctx: ReturnType<typeof useTestTree>
const node = (path: string, is_dir = false): FileNode => ({ name: path.split('/').pop() as string, path, is_dir })

beforeEach(() => {
  disk = useFakeDisk(['/w/src/a.ts', '/w/src/b.ts', '/w/README.md'])
  ctx = useTestTree('/w')
})
afterEach(() => useTransport(null))

function setup() {
  const options = { closeMenu: vi.fn(), reloadFolder: vi.fn(async () => {}) }
  return { rename: useInlineRename(ctx, options), options }
}

async function openTabs(...paths: string[]) {
  for (const path of paths) await ctx.editor.openFile(path, path.split('/').pop() as string)
}

describe('inline rename', () => {
  it('renames in place, reloads the folder and keeps the open tab on the file', async () => {
    await openTabs('/w/src/a.ts', '/w/README.md')
    ctx.editor.activeTabId = 'tab:/w/src/a.ts'
    const { rename, options } = setup()
    rename.startRename(node('/w/src/a.ts'))
    expect(rename.renamingPath.value).toBe('/w/src/a.ts')
    await rename.finishRename(node('/w/src/a.ts'), 'c.ts')
    expect(disk.sent('rename_path')).toEqual(['rename_path /w/src/a.ts /w/src/c.ts'])
    expect(options.reloadFolder).toHaveBeenCalledWith('/w/src')
    expect(ctx.editor.tabs.map((t) => [t.id, t.path, t.name])).toEqual([
      ['tab:/w/src/c.ts', '/w/src/c.ts', 'c.ts'],
      ['tab:/w/README.md', '/w/README.md', 'README.md'],
    ])
    expect(ctx.editor.activeTabId).toBe('tab:/w/src/c.ts')
    expect(rename.renamingPath.value).toBe('')
  })

  it.each([
    {
      name: 'an existing name is refused before renaming',
      to: 'b.ts',
      answer: null,
      alert: 'fileTree.renameFailed {"message":"fileTree.exists"}',
      renamed: false,
    },
    {
      name: 'a refusal names the reason',
      to: 'c.ts',
      answer: { ok: false, error: { code: 'IO_ERROR', message: 'busy' } },
      alert: 'fileTree.renameFailed {"message":"busy"}',
      renamed: true,
    },
    {
      name: 'a refusal without a reason',
      to: 'c.ts',
      answer: { ok: false },
      alert: 'fileTree.renameFailed {"message":"update.unknownError"}',
      renamed: true,
    },
  ])('$name', async ({ to, answer, alert, renamed }) => {
    if (answer) disk.answer('rename_path', () => answer)
    await openTabs('/w/src/a.ts')
    const { rename, options } = setup()
    rename.startRename(node('/w/src/a.ts'))
    await rename.finishRename(node('/w/src/a.ts'), to)
    expect(ctx.alerts).toEqual([alert])
    expect(disk.sent('rename_path').length).toBe(renamed ? 1 : 0)
    expect(options.reloadFolder).not.toHaveBeenCalled()
    expect(ctx.editor.tabs.map((t) => t.id)).toEqual(['tab:/w/src/a.ts'])
    expect(rename.renamingPath.value).toBe('')
  })

  it('a failure after the rename is an error alert', async () => {
    const { rename, options } = setup()
    options.reloadFolder.mockRejectedValueOnce(new Error('listing broke'))
    rename.startRename(node('/w/src/a.ts'))
    await rename.finishRename(node('/w/src/a.ts'), 'c.ts')
    expect(ctx.alerts).toEqual(['fileTree.renameError {"message":"listing broke"}'])
    expect(rename.renamingPath.value).toBe('')
  })

  it('F2 renames only an entry the tree shows; an empty object ends renaming', () => {
    ctx.editor.fileTree = [node('/w/README.md')]
    const { rename } = setup()
    rename.renameAt('/w/gone.md')
    expect(rename.renamingPath.value).toBe('')
    rename.renameAt('/w/README.md')
    expect(rename.renamingPath.value).toBe('/w/README.md')
    rename.startRename({})
    expect(rename.renamingPath.value).toBe('')
  })

  it('renaming a folder moves the tabs of the files below it, edits and all', async () => {
    await openTabs('/w/src/a.ts', '/w/src/b.ts', '/w/README.md')
    ctx.editor.setTabContent('tab:/w/src/a.ts', 'edited')
    ctx.editor.activeTabId = 'tab:/w/src/a.ts'
    const { rename } = setup()
    await rename.finishRename(node('/w/src', true), 'lib')
    expect(ctx.editor.tabs.map((t) => t.path)).toEqual(['/w/lib/a.ts', '/w/lib/b.ts', '/w/README.md'])
    expect(ctx.editor.activeTabId).toBe('tab:/w/lib/a.ts')
    await ctx.editor.saveTab('tab:/w/lib/a.ts')
    expect(disk.sent('write_file')).toEqual(['write_file /w/lib/a.ts edited'])
  })

  it.each([
    { name: 'onto a name that differs only in case', from: '/w/src/a.ts', to: 'A.ts', existing: '/w/src/A.ts' },
    { name: 'a folder onto one that differs only in case', from: '/w/src', to: 'Src', existing: '/w/Src/' },
  ])('a rename $name is refused: on Linux that is another entry', async ({ from, to, existing }) => {
    disk.entries.set(existing.replace(/\/$/, ''), existing.endsWith('/'))
    const { rename } = setup()
    await rename.finishRename(node(from, from === '/w/src'), to)
    expect(ctx.alerts).toEqual(['fileTree.renameFailed {"message":"fileTree.exists"}'])
    expect(disk.sent('rename_path')).toEqual([])
  })

  it('F2 finds the entry of exactly that path', () => {
    ctx.editor.fileTree = [node('/w/README.md'), node('/w/readme.md')]
    const { rename } = setup()
    rename.renameAt('/w/readme.md')
    expect(rename.renamingPath.value).toBe('/w/readme.md')
  })
})
