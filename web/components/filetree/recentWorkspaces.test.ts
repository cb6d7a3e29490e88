import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { ref } from 'vue'
import { useTransport } from '../../shell'
import { useRecentWorkspaces } from './recentWorkspaces'
import { useFakeDisk, useTestTree, type FakeDisk } from './tree.testing'

let disk: FakeDisk
let ctx: ReturnType<typeof useTestTree>
let recent: string[]

beforeEach(() => {
  disk = useFakeDisk(['/w/a.ts', '/p/b.ts'])
  recent = ['/p', '/gone', '/w']
  disk.answer('get_recent_workspaces', () => ({ ok: true, data: [...recent] }))
  disk.answer('remove_recent_workspace', (a) => {
    recent = recent.filter((p) => p !== a.path)
    return { ok: true, data: recent }
  })
  ctx = useTestTree('')
})
afterEach(() => useTransport(null))

function setup() {
  const rootExpanded = ref(false)
  return { recentWs: useRecentWorkspaces(ctx, rootExpanded), rootExpanded }
}

describe('recent workspaces', () => {
  it('opening one that still exists opens it and expands the root', async () => {
    const { recentWs, rootExpanded } = setup()
    await recentWs.openRecent('/p')
    expect(ctx.editor.workspacePath).toBe('/p')
    expect(ctx.editor.fileTree.map((n) => n.name)).toEqual(['b.ts'])
    expect(rootExpanded.value).toBe(true)
    expect(ctx.alerts).toEqual([])
  })

  it('opening one that is gone removes it from the list and says so', async () => {
    const { recentWs } = setup()
    await recentWs.openRecent('/gone')
    expect(ctx.editor.workspacePath).toBe('')
    expect(ctx.editor.recentWorkspaces).toEqual(['/p', '/w'])
    expect(ctx.alerts).toEqual(['fileTree.recentMissing {"path":"/gone"}'])
  })

  it('a file is no workspace either', async () => {
    const { recentWs } = setup()
    await recentWs.openRecent('/w/a.ts')
    expect(ctx.editor.workspacePath).toBe('')
    expect(ctx.alerts).toEqual(['fileTree.recentMissing {"path":"/w/a.ts"}'])
  })

  it('the menu lists them by name, clears them all, and says when there are none', async () => {
    const { recentWs } = setup()
    await recentWs.onRecentMenu({ clientX: 5, clientY: 6 } as MouseEvent)
    expect(recentWs.recentMenu).toEqual({ visible: true, x: 5, y: 6 })
    expect(recentWs.recentItems.value.map((i) => i.label ?? '-')).toEqual([
      'p',
      'gone',
      'w',
      '-',
      'fileTree.clearRecent',
    ])
    recentWs.recentItems.value.at(-1)?.onClick?.()
    await new Promise((r) => setTimeout(r))
    expect(disk.sent('remove_recent_workspace')).toEqual([
      'remove_recent_workspace /p',
      'remove_recent_workspace /gone',
      'remove_recent_workspace /w',
    ])
    expect(recentWs.recentMenu.visible).toBe(false)
    expect(recentWs.recentItems.value).toEqual([{ id: 'none', label: 'fileTree.noRecent', disabled: true }])
  })

  it('the folder picker opens the chosen folder; cancelling opens nothing', async () => {
    let chosen: unknown = null
    disk.answer('plugin:dialog|open', () => chosen)
    const { recentWs, rootExpanded } = setup()
    await recentWs.pickFolder()
    expect(ctx.editor.workspacePath).toBe('')
    chosen = { path: '/w' }
    await recentWs.pickFolder()
    expect(ctx.editor.workspacePath).toBe('/w')
    expect(rootExpanded.value).toBe(true)
  })
})
