import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FileNode } from '../../ipc/types'
import { useTransport } from '../../shell'
import { failedPasteList, useTreeClipboard } from './clipboardActions'
import { useFakeDisk, useTestTree, type FakeDisk } from './tree.testing'

let disk: FakeDisk
let ctx: ReturnType<typeof useTestTree>
// What the system clipboard holds; its sequence number goes up with every write.
let clip: { kind: string; text?: string; files: string[]; seq: number }
const node = (path: string, is_dir = false): FileNode => ({ name: path.split('/').pop() as string, path, is_dir })

beforeEach(() => {
  disk = useFakeDisk(['/w/src/a.ts', '/w/src/lib/x.ts', '/w/docs/', '/w/README.md'])
  ctx = useTestTree('/w')
  clip = { kind: 'empty', files: [], seq: 1 }
  disk.answer('set_clipboard_files', (a) => {
    clip = { kind: 'file', files: a.files as string[], seq: clip.seq + 1 }
    return { ok: true, data: null }
  })
  disk.answer('inspect_clipboard', () => ({ ok: true, data: clip }))
})
afterEach(() => useTransport(null))

function setup(pasteTarget = '/w/docs') {
  const options = {
    closeMenu: vi.fn(),
    pasteTarget: () => pasteTarget,
    reloadFolder: vi.fn(async () => {}),
    reveal: vi.fn(async () => {}),
    showRow: vi.fn(async () => {}),
    setSelection: vi.fn(),
    moveEntries: vi.fn(async () => true),
  }
  return { clipboard: useTreeClipboard(ctx, options), options }
}
const record = () => [ctx.editor.clipboardPath, ctx.editor.clipboardMode, ctx.editor.clipboardSeq]

describe('copy and cut', () => {
  it('put the one entry on the system clipboard and record it with the clipboard sequence', async () => {
    const { clipboard, options } = setup()
    await clipboard.copyOrCut(node('/w/src/a.ts'), true)
    expect(options.closeMenu).toHaveBeenCalled()
    expect(disk.calls.find((c) => c.cmd === 'set_clipboard_files')?.args).toEqual({
      files: ['/w/src/a.ts'],
      is_cut: true,
    })
    expect(record()).toEqual(['/w/src/a.ts', 'cut', 2])
  })

  it('a refused clipboard write still records the entry, with an unknown sequence', async () => {
    disk.answer('set_clipboard_files', () => ({ ok: false, error: { code: 'IO_ERROR', message: 'no display' } }))
    const { clipboard } = setup()
    await clipboard.copyOrCut(node('/w/src/a.ts'), false)
    expect(record()).toEqual(['/w/src/a.ts', 'copy', -1])
  })
})

describe('pasting the tree’s own entry', () => {
  it('a copy goes into the folder under its own name and the record stays', async () => {
    const { clipboard, options } = setup()
    await clipboard.copyOrCut(node('/w/src/a.ts'), false)
    await clipboard.pasteFromKeys()
    expect(disk.sent('copy_path')).toEqual(['copy_path /w/src/a.ts /w/docs'])
    expect(disk.entries.get('/w/docs/a.ts')).toBe(false)
    expect(options.reloadFolder).toHaveBeenCalledWith('/w/docs')
    expect(options.reveal).toHaveBeenCalledWith('/w/docs/a.ts')
    expect(record()).toEqual(['/w/src/a.ts', 'copy', 2])
  })

  it('a copy into a folder that has the name gets the next free copy name', async () => {
    const { clipboard, options } = setup()
    await clipboard.copyOrCut(node('/w/src/a.ts'), false)
    await clipboard.pasteFromMenu('/w/src')
    await clipboard.pasteFromMenu('/w/src')
    expect(disk.sent('copy_path')).toEqual([
      'copy_path /w/src/a.ts /w/src/a - 副本.ts',
      'copy_path /w/src/a.ts /w/src/a - 副本 (2).ts',
    ])
    expect(options.reveal).toHaveBeenLastCalledWith('/w/src/a - 副本 (2).ts')
  })

  it('a folder copy onto a taken name goes through the paste command; its failures are listed', async () => {
    ctx.editor.fileTree = [node('/w/src', true)]
    disk.answer('paste_clipboard_files', () => ({ ok: true, data: { pasted: [], failed: ['x.ts: locked'] } }))
    const { clipboard, options } = setup('/w')
    await clipboard.copyOrCut(node('/w/src', true), false)
    await clipboard.pasteFromKeys()
    expect(disk.calls.find((c) => c.cmd === 'paste_clipboard_files')?.args).toEqual({
      dest_dir: '/w',
      files: ['/w/src'],
    })
    expect(options.reloadFolder).toHaveBeenCalledWith('/w')
    expect(ctx.alerts).toEqual(['fileTree.pasteFailed {"message":"x.ts: locked"}'])
  })

  it('a partly done copy reloads the folder and says why', async () => {
    disk.answer('copy_path', () => ({ ok: false, error: { code: 'IO_PARTIAL', message: 'b: denied' } }))
    const { clipboard, options } = setup()
    await clipboard.copyOrCut(node('/w/src/a.ts'), false)
    await clipboard.pasteFromKeys()
    expect(options.reloadFolder).toHaveBeenCalledWith('/w/docs')
    expect(ctx.alerts).toEqual(['fileTree.pasteFailed {"message":"b: denied"}'])
  })

  it('a cut moves, and the record goes once the move succeeded', async () => {
    const { clipboard, options } = setup()
    await clipboard.copyOrCut(node('/w/src/a.ts'), true)
    options.moveEntries.mockResolvedValueOnce(false)
    await clipboard.pasteFromKeys()
    expect(record()).toEqual(['/w/src/a.ts', 'cut', 2])
    await clipboard.pasteFromKeys()
    expect(options.moveEntries.mock.calls).toEqual([
      [['/w/src/a.ts'], '/w/docs'],
      [['/w/src/a.ts'], '/w/docs'],
    ])
    expect(record()).toEqual(['', null, -1])
    expect(disk.sent('copy_path')).toEqual([])
  })

  it('a failure on the way is a paste error', async () => {
    const { clipboard, options } = setup()
    options.moveEntries.mockRejectedValueOnce(new Error('listing broke'))
    await clipboard.copyOrCut(node('/w/src/a.ts'), true)
    await clipboard.pasteFromKeys()
    expect(ctx.alerts).toEqual(['fileTree.pasteError {"message":"listing broke"}'])
  })
})

describe('pasting what another program copied', () => {
  it('files go through the paste command and the pasted ones are selected', async () => {
    disk.answer('paste_clipboard_files', () => ({
      ok: true,
      data: { pasted: ['/w/docs/p.png', '/w/docs/q.png'], failed: [] },
    }))
    const { clipboard, options } = setup()
    await clipboard.copyOrCut(node('/w/src/a.ts'), false)
    clip = { kind: 'file', files: ['/home/u/p.png', '/home/u/q.png'], seq: 9 }
    await clipboard.pasteFromKeys()
    expect(record()).toEqual(['', null, -1])
    expect(disk.calls.find((c) => c.cmd === 'paste_clipboard_files')?.args).toEqual({
      dest_dir: '/w/docs',
      files: ['/home/u/p.png', '/home/u/q.png'],
    })
    expect(options.setSelection).toHaveBeenCalledWith(['/w/docs/p.png', '/w/docs/q.png'], '/w/docs/p.png')
    expect(options.showRow).toHaveBeenCalledWith('/w/docs/p.png')
    expect(ctx.alerts).toEqual([])
  })

  it('the same single file copied again elsewhere still counts as the tree’s copy', async () => {
    const { clipboard } = setup()
    await clipboard.copyOrCut(node('/w/src/a.ts'), false)
    clip = { kind: 'file', files: ['/w/src/a.ts'], seq: 7 }
    await clipboard.pasteFromKeys()
    expect(disk.sent('copy_path', 'paste_clipboard_files')).toEqual(['copy_path /w/src/a.ts /w/docs'])
  })

  it('text goes into the active code editor from the keys, and nowhere from the menu', async () => {
    const view = {
      focus: vi.fn(),
      dispatch: vi.fn(),
      state: { replaceSelection: (text: string) => ({ insert: text }) },
    }
    ctx.editor.activeTabId = 'tab:/w/README.md'
    ctx.editor.registerEditor('tab:/w/README.md', view as never)
    clip = { kind: 'text', text: 'hello', files: [], seq: 3 }
    const { clipboard } = setup()
    await clipboard.pasteFromMenu('/w/docs')
    expect(view.dispatch).not.toHaveBeenCalled()
    await clipboard.pasteFromKeys()
    expect(view.focus).toHaveBeenCalled()
    expect(view.dispatch).toHaveBeenCalledWith({ insert: 'hello' })
    expect(disk.sent('copy_path', 'paste_clipboard_files')).toEqual([])
  })

  it('an empty clipboard, or a menu without a folder, pastes nothing', async () => {
    const { clipboard } = setup()
    await clipboard.pasteFromKeys()
    await clipboard.pasteFromMenu('')
    expect(disk.sent('copy_path', 'paste_clipboard_files', 'rename_path')).toEqual([])
  })

  it.each([
    { count: 3, message: 'f1\nf2\nf3' },
    { count: 8, message: 'f1\nf2\nf3\nf4\nf5\nf6\nf7\nf8' },
    { count: 11, message: 'f1\nf2\nf3\nf4\nf5\nf6\nf7\nf8\nfileTree.pasteMore {"count":11}' },
  ])('$count failures are listed as far as eight', ({ count, message }) => {
    const t = (key: string, named?: Record<string, unknown>) => (named ? `${key} ${JSON.stringify(named)}` : key)
    expect(
      failedPasteList(
        Array.from({ length: count }, (_, i) => `f${i + 1}`),
        t,
      ),
    ).toBe(message)
  })
})
