import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { useTransport } from '../../shell'
import { retargetTabs } from './tabRetarget'
import { useFakeDisk, useTestTree } from './tree.testing'

const OPEN = ['/w/src/a.ts', '/w/src/lib/x.ts', '/w/srcx/b.ts', '/w/Src/c.ts', '/w/src.ts']

describe('tabs follow a renamed or moved entry', () => {
  let ctx: ReturnType<typeof useTestTree>

  beforeEach(async () => {
    useFakeDisk(OPEN)
    ctx = useTestTree('/w')
    for (const path of OPEN) await ctx.editor.openFile(path, path.split('/').pop() as string)
    ctx.editor.openSettingsTab()
  })
  afterEach(() => useTransport(null))

  it.each([
    {
      name: 'a file',
      from: '/w/src/a.ts',
      to: '/w/src/z.ts',
      paths: ['/w/src/z.ts', '/w/src/lib/x.ts', '/w/srcx/b.ts', '/w/Src/c.ts', '/w/src.ts'],
    },
    {
      name: 'a folder: every file below it, at any depth',
      from: '/w/src',
      to: '/w/docs/src',
      paths: ['/w/docs/src/a.ts', '/w/docs/src/lib/x.ts', '/w/srcx/b.ts', '/w/Src/c.ts', '/w/src.ts'],
    },
    {
      name: 'a folder given with a trailing "/"',
      from: '/w/src/lib/',
      to: '/w/lib',
      paths: ['/w/src/a.ts', '/w/lib/x.ts', '/w/srcx/b.ts', '/w/Src/c.ts', '/w/src.ts'],
    },
    {
      name: 'a folder whose name differs only in case: the other folder keeps its tabs',
      from: '/w/Src',
      to: '/w/Big',
      paths: ['/w/src/a.ts', '/w/src/lib/x.ts', '/w/srcx/b.ts', '/w/Big/c.ts', '/w/src.ts'],
    },
    {
      name: 'an entry nothing is open under',
      from: '/w/src/y.ts',
      to: '/w/src/w.ts',
      paths: OPEN,
    },
  ])('$name', ({ from, to, paths }) => {
    retargetTabs(ctx.editor, from, to)
    const fileTabs = ctx.editor.tabs.filter((t) => t.kind === 'file')
    expect(fileTabs.map((t) => t.path)).toEqual(paths)
    expect(fileTabs.map((t) => t.id)).toEqual(paths.map((p) => `tab:${p}`))
    expect(fileTabs.map((t) => t.name)).toEqual(paths.map((p) => p.split('/').pop()))
    expect(ctx.editor.tabs.find((t) => t.kind === 'settings')).toMatchObject({ id: 'special:settings', path: '' })
  })

  it('the active tab stays active under its new id, with its edits', () => {
    ctx.editor.activeTabId = 'tab:/w/src/lib/x.ts'
    ctx.editor.setTabContent('tab:/w/src/lib/x.ts', 'edited')
    retargetTabs(ctx.editor, '/w/src', '/w/old')
    expect(ctx.editor.activeTabId).toBe('tab:/w/old/lib/x.ts')
    expect(ctx.editor.activeTab).toMatchObject({ content: 'edited', dirty: true })
  })
})
