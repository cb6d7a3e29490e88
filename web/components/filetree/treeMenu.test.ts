import { describe, expect, it, vi } from 'vitest'
import type { FileNode } from '../../ipc/types'
import { treeMenuItems, useTreeMenu, type TreeMenuActions, type TreeMenuTarget } from './treeMenu'

const folder: FileNode = { name: 'src', path: '/w/src', is_dir: true, children: null }
const file: FileNode = { name: 'a.ts', path: '/w/src/a.ts', is_dir: false }
const t = (key: string, named?: Record<string, unknown>) => (named ? `${key} ${JSON.stringify(named)}` : key)

function actions(): TreeMenuActions {
  const names = [
    'create',
    'bulkDelete',
    'bulkExclude',
    'copyOrCut',
    'copyPath',
    'paste',
    'rename',
    'delete',
    'openInExplorer',
    'openInTerminal',
    'toggleExclude',
    'gitignore',
    'refresh',
  ] as const
  return Object.fromEntries(names.map((n) => [n, vi.fn()])) as unknown as TreeMenuActions
}

function target(over: Partial<TreeMenuTarget>): TreeMenuTarget {
  return {
    node: null,
    selectionSize: 1,
    workspace: '/w',
    hasTerminal: true,
    hasGit: true,
    inGitRepo: true,
    isExcluded: () => false,
    isGitignored: () => false,
    ...over,
  }
}

// Item ids in order, "-" for a divider.
const ids = (over: Partial<TreeMenuTarget>) =>
  treeMenuItems(target(over), t, actions()).map((i) => (i.divider ? '-' : i.id))

describe('context menu items', () => {
  it.each([
    {
      name: 'root or blank space',
      over: {},
      ids: ['newFile', 'newFolder', '-', 'paste', '-', 'copyPath', '-', 'refresh'],
    },
    {
      name: 'a folder in a Git repository',
      over: { node: folder },
      ids: [
        'newFile',
        'newFolder',
        '-',
        'copy',
        'cut',
        'copyPath',
        '-',
        'paste',
        '-',
        'rename',
        'delete',
        '-',
        'openInExplorer',
        'openInTerminal',
        'exclude',
        '-',
        'gitignore',
      ],
    },
    {
      name: 'a file listed in .gitignore',
      over: { node: file, isGitignored: () => true },
      ids: [
        'copy',
        'cut',
        'copyPath',
        '-',
        'paste',
        '-',
        'rename',
        'delete',
        '-',
        'openInExplorer',
        'openInTerminal',
        '-',
        'removeGitignore',
      ],
    },
    {
      name: 'a file outside a repository, without terminals or Git in the build',
      over: { node: file, hasTerminal: false, hasGit: false },
      ids: ['copy', 'cut', 'copyPath', '-', 'paste', '-', 'rename', 'delete', '-', 'openInExplorer'],
    },
    {
      name: 'a file with Git built in but no repository',
      over: { node: file, inGitRepo: false },
      ids: ['copy', 'cut', 'copyPath', '-', 'paste', '-', 'rename', 'delete', '-', 'openInExplorer', 'openInTerminal'],
    },
    { name: 'several rows selected', over: { node: file, selectionSize: 3 }, ids: ['bulkDelete', 'bulkExclude'] },
    { name: 'blank space with several rows selected', over: { selectionSize: 3 }, ids: ['copyPath', '-', 'refresh'] },
  ])('$name', ({ over, ids: want }) => {
    expect(ids(over)).toEqual(want)
  })

  it('names the selection size and the exclusion state', () => {
    const labels = (over: Partial<TreeMenuTarget>) =>
      Object.fromEntries(treeMenuItems(target(over), t, actions()).map((i) => [i.id, i.label]))
    expect(labels({ node: file, selectionSize: 3 }).bulkDelete).toBe('fileTree.bulkDelete {"count":3}')
    expect(labels({ node: folder }).exclude).toBe('排除文件夹')
    expect(labels({ node: folder, isExcluded: (p) => p === '/w/src' }).exclude).toBe('取消排除')
    // Follows the interface language; the exclusion labels read the same in both.
    expect(labels({ node: file }).openInExplorer).toBe('fileTree.openInExplorer')
  })

  it.each([
    { name: 'root', node: null, create: '/w', paste: '/w', copyPath: '/w' },
    { name: 'folder', node: folder, create: '/w/src', paste: '/w/src', copyPath: '/w/src' },
    { name: 'file', node: file, create: null, paste: '/w/src', copyPath: '/w/src/a.ts' },
  ])('items on the $name act on the right folder', ({ node, create, paste, copyPath }) => {
    const acts = actions()
    const items = treeMenuItems(target({ node }), t, acts)
    for (const item of items) item.onClick?.()
    expect(vi.mocked(acts.create).mock.calls).toEqual(
      create
        ? [
            ['file', create],
            ['folder', create],
          ]
        : [],
    )
    expect(vi.mocked(acts.paste).mock.calls).toEqual([[paste]])
    expect(vi.mocked(acts.copyPath).mock.calls).toEqual([[copyPath]])
    if (node) {
      expect(vi.mocked(acts.copyOrCut).mock.calls).toEqual([
        [node, false],
        [node, true],
      ])
      expect(vi.mocked(acts.gitignore).mock.calls).toEqual([[node, true]])
    } else expect(acts.refresh).toHaveBeenCalledTimes(1)
  })
})

describe('menu state', () => {
  it('opens on a node with its parent, or on the root with none', () => {
    const { menu, openMenu, closeMenu } = useTreeMenu()
    openMenu(file, 10, 20)
    expect({ ...menu }).toEqual({ visible: true, x: 10, y: 20, node: file, parent: '/w/src' })
    closeMenu()
    openMenu(null, 1, 2)
    expect({ ...menu }).toEqual({ visible: true, x: 1, y: 2, node: null, parent: '' })
  })
})
