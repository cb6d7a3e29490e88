import { describe, expect, it } from 'vitest'
import { pageViewOf, restorePageView, sidebarView } from './pageView'
import type { DiffData, EditorTab } from './tab'

function tab(kind: EditorTab['kind'], path: string): EditorTab {
  return {
    id: kind === 'settings' ? 'settings' : `${kind === 'diff' ? 'diff' : 'tab'}:${path}`,
    path,
    name: path.split('/').pop() || path,
    content: '',
    dirty: false,
    encoding: 'utf-8',
    lineCount: 0,
    language: 'plaintext',
    cursorLine: 1,
    cursorColumn: 1,
    scrollTop: 0,
    kind,
  }
}

// The editor store as far as the view goes: a reloaded page has only what the session brought back.
function editorWith(tabs: EditorTab[], active: string, expanded: string[] = []) {
  const editor = {
    tabs,
    activeTabId: active,
    expandedDirs: new Set(expanded),
    expandedInOrder: [] as string[],
    async openFile(path: string, _name: string, options?: { front?: boolean }) {
      if (path.endsWith('/gone.txt')) throw new Error('no such file')
      editor.tabs.push(tab('file', path))
      if (options?.front !== false) editor.activeTabId = `tab:${path}`
    },
    openSettingsTab() {
      if (!editor.tabs.some((t) => t.kind === 'settings')) editor.tabs.push(tab('settings', ''))
    },
    openDiffTab(diff: DiffData) {
      const opened = tab('diff', `diff:${diff.fullPath}`)
      editor.tabs.push({ ...opened, id: `diff:${diff.fullPath}`, diffData: diff })
    },
    async expandDir(path: string) {
      editor.expandedDirs.add(path)
      editor.expandedInOrder.push(path)
    },
  }
  return editor
}

describe('the page view a reloaded page gets back', () => {
  const diff: DiffData = {
    fullPath: '/w/b.txt',
    filePath: 'b.txt',
    language: 'plaintext',
    originalContent: 'old',
    modifiedContent: 'new',
  }
  const before = () => {
    const editor = editorWith(
      [
        tab('settings', ''),
        { ...tab('diff', 'diff:/w/b.txt'), id: 'diff:/w/b.txt', diffData: diff },
        tab('file', '/w/a.txt'),
        tab('file', '/w/gone.txt'),
        tab('file', '/w/c.txt'),
      ],
      'diff:/w/b.txt',
      ['/w/sub/deep', '/w/sub'],
    )
    sidebarView.value = 'git'
    return JSON.stringify(pageViewOf(editor))
  }

  it.each<[string, () => string, string[], string, string[], string]>([
    [
      'every tab kind in its old order, the old front tab in front, folders parents first',
      before,
      ['settings', 'diff:/w/b.txt', 'tab:/w/a.txt', 'tab:/w/c.txt'],
      'diff:/w/b.txt',
      ['/w/sub', '/w/sub/deep'],
      'git',
    ],
    [
      "a view that does not read leaves the session's tabs as they are",
      () => '{"tabs": 3',
      ['tab:/w/a.txt'],
      'tab:/w/a.txt',
      [],
      'explorer',
    ],
  ])('%s', async (_name, view, ids, active, expanded, sidebar) => {
    const text = view()
    sidebarView.value = 'explorer'
    // The session restore already brought the file tab back, in front.
    const editor = editorWith([tab('file', '/w/a.txt')], 'tab:/w/a.txt')
    await restorePageView(editor, text)
    expect(editor.tabs.map((t) => t.id)).toEqual(ids)
    expect(editor.activeTabId).toBe(active)
    expect(editor.expandedInOrder).toEqual(expanded)
    expect(sidebarView.value).toBe(sidebar)
    if (ids.includes('diff:/w/b.txt')) expect(editor.tabs.find((t) => t.kind === 'diff')?.diffData).toEqual(diff)
  })
})
