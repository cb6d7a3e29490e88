import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FileNode } from '../../ipc/types'
import { useTransport } from '../../shell'
import { useFakeDisk, useTestTree, type FakeDisk } from './tree.testing'
import { keyTargetOf, pasteTargetOf, renameTargetOf, useTreeSelection, type TargetState } from './treeSelection'

const file = (path: string): FileNode => ({ name: path.split('/').pop() as string, path, is_dir: false })
const dir = (path: string, children: FileNode[] | null = null): FileNode => ({
  name: path.split('/').pop() as string,
  path,
  is_dir: true,
  children,
})
const tree = [dir('/w/src', [file('/w/src/a.ts'), dir('/w/src/lib')]), file('/w/README.md')]

describe('targets of keys and paste', () => {
  const state = (over: Partial<TargetState>): TargetState => ({
    workspace: '/w',
    selection: [],
    anchor: '',
    menuNode: null,
    tree,
    ...over,
  })

  it.each([
    { name: 'no workspace', over: { workspace: '', selection: ['/w/src'] }, folder: '' },
    { name: 'the workspace is selected among others', over: { selection: ['/w/src/a.ts', '/w'] }, folder: '/w' },
    {
      name: "the open menu's file",
      over: { menuNode: file('/w/src/a.ts'), selection: ['/w/README.md'] },
      folder: '/w/src',
    },
    { name: "the open menu's folder", over: { menuNode: tree[0] }, folder: '/w/src' },
    { name: 'one selected folder', over: { selection: ['/w/src/lib'] }, folder: '/w/src/lib' },
    { name: 'one selected file', over: { selection: ['/w/src/a.ts'] }, folder: '/w/src' },
    { name: 'one selected path the tree does not show', over: { selection: ['/w/gone/x.ts'] }, folder: '/w/gone' },
    { name: 'nothing selected', over: {}, folder: '/w' },
    {
      name: 'several selected, the anchor a file',
      over: { selection: ['/w/src', '/w/README.md'], anchor: '/w/src/a.ts' },
      folder: '/w/src',
    },
    { name: 'several selected, no anchor', over: { selection: ['/w/src', '/w/README.md'] }, folder: '/w' },
  ])('paste goes into $folder with $name', ({ over, folder }) => {
    expect(pasteTargetOf(state(over))).toBe(folder)
  })

  it.each([
    { name: "the menu's node wins", over: { menuNode: file('/w/x'), selection: ['/w/src'] }, path: '/w/x' },
    { name: 'the one selected entry', over: { selection: ['/w/src/a.ts'] }, path: '/w/src/a.ts' },
    { name: 'a selected path the tree does not show', over: { selection: ['/w/gone'] }, path: null },
    { name: 'several selected', over: { selection: ['/w/src', '/w/README.md'] }, path: null },
  ])('keys act on $path: $name', ({ over, path }) => {
    expect(keyTargetOf(state(over))?.path ?? null).toBe(path)
  })

  it.each([
    { selection: ['/w/a'], anchor: '/w/b', path: '/w/a' },
    { selection: ['/w/a', '/w/c'], anchor: '/w/b', path: '/w/b' },
    { selection: ['/w/a', '/w/c'], anchor: '', path: '/w/a' },
    { selection: [], anchor: '', path: undefined },
  ])('F2 with $selection and anchor "$anchor" renames $path', ({ selection, anchor, path }) => {
    expect(renameTargetOf(selection, anchor)).toBe(path)
  })
})

describe('row clicks', () => {
  let disk: FakeDisk
  let ctx: ReturnType<typeof useTestTree>
  beforeEach(() => {
    disk = useFakeDisk(['/w/src/a.ts', '/w/src/lib/', '/w/README.md'])
    ctx = useTestTree('/w')
    ctx.editor.fileTree = tree
  })
  afterEach(() => useTransport(null))

  const click = (mods: Partial<MouseEvent> = {}) =>
    ({ ctrlKey: false, metaKey: false, shiftKey: false, ...mods }) as MouseEvent

  it('a plain click on a file selects it, mirrors it to the store and opens it without taking the focus', async () => {
    const { editor } = ctx
    const sel = useTreeSelection(editor, () => true)
    sel.clickRow(tree[1], click())
    expect(sel.selection.value).toEqual(['/w/README.md'])
    expect([...editor.selectedPaths]).toEqual(['/w/README.md'])
    await vi.waitFor(() => expect(editor.activeTabId).toBe('tab:/w/README.md'))
    expect(disk.sent('read_file')).toEqual(['read_file /w/README.md'])
    expect(editor.takeFocusSuppression('tab:/w/README.md')).toBe(true)
  })

  it('a plain click on a folder toggles it; Ctrl and Shift clicks only select', () => {
    const { editor } = ctx
    const sel = useTreeSelection(editor, (p) => editor.expandedDirs.has(p))
    sel.clickRow(tree[0], click())
    expect([...editor.expandedDirs]).toEqual(['/w/src'])
    sel.clickRow(tree[1], click({ ctrlKey: true }))
    sel.clickRow(tree[0], click({ metaKey: true }))
    expect(sel.selection.value).toEqual(['/w/README.md'])
    sel.clickRow(tree[0].children![0], click({ shiftKey: true }))
    expect(sel.selection.value).toEqual(['/w/src', '/w/src/a.ts'])
    expect([...editor.expandedDirs]).toEqual(['/w/src'])
    expect(disk.sent('read_file')).toEqual([])
  })
})
