import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FileNode } from '../../ipc/types'
import { useTransport } from '../../shell'
import { useSystemActions } from './systemActions'
import { useFakeDisk, useTestTree, type FakeDisk } from './tree.testing'

let disk: FakeDisk
let ctx: ReturnType<typeof useTestTree>

beforeEach(() => {
  disk = useFakeDisk(['/w/src/a.ts'])
  ctx = useTestTree('/w')
})
afterEach(() => useTransport(null))

describe('handing entries to the desktop', () => {
  it.each([
    {
      name: 'a folder opens its terminal in itself',
      node: { name: 'src', path: '/w/src', is_dir: true },
      cwd: '/w/src',
    },
    {
      name: 'a file opens it in its folder',
      node: { name: 'a.ts', path: '/w/src/a.ts', is_dir: false },
      cwd: '/w/src',
    },
  ])('$name', ({ node, cwd }) => {
    const closeMenu = vi.fn()
    const seen: unknown[] = []
    const listener = (e: Event) => seen.push((e as CustomEvent).detail)
    window.addEventListener('velto:open-terminal', listener)
    useSystemActions(ctx, closeMenu).openInTerminal(node as FileNode)
    window.removeEventListener('velto:open-terminal', listener)
    expect(seen).toEqual([{ cwd }])
    expect(closeMenu).toHaveBeenCalled()
  })

  it.each([
    { name: 'opens quietly', answer: { ok: true, data: null }, alerts: [] },
    {
      name: 'names a refusal',
      answer: { ok: false, error: { code: 'IO_ERROR', message: 'no file manager' } },
      alerts: ['fileTree.openExplorerFailed {"message":"no file manager"}'],
    },
    {
      name: 'a refusal without a reason',
      answer: { ok: false },
      alerts: ['fileTree.openExplorerFailed {"message":"update.unknownError"}'],
    },
    {
      name: 'names the reason once',
      answer: {
        ok: false,
        error: {
          code: 'EXPLORER_ERROR',
          message: 'the file manager could not be opened: No application is registered',
          key: 'FILE_MANAGER_FAILED',
          params: { reason: 'No application is registered' },
        },
      },
      alerts: ['fileTree.openExplorerFailed {"message":"No application is registered"}'],
    },
  ])('the file manager $name', async ({ answer, alerts }) => {
    disk.answer('open_in_explorer', () => answer)
    await useSystemActions(ctx, vi.fn()).openInExplorer('/w/src')
    expect(disk.sent('open_in_explorer')).toEqual(['open_in_explorer /w/src'])
    expect(ctx.alerts).toEqual(alerts)
  })

  it('copies a path as text', () => {
    const writeText = vi.fn(async () => {})
    vi.stubGlobal('navigator', { clipboard: { writeText } })
    useSystemActions(ctx, vi.fn()).copyPathText('/w/src/a.ts')
    vi.unstubAllGlobals()
    expect(writeText).toHaveBeenCalledWith('/w/src/a.ts')
  })
})
