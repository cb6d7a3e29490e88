import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { EditorView } from '@codemirror/view'
import { createInterfaceTranslator } from '../../i18n'
import { useTransport } from '../../shell'
import { useEditorStore, type DiffData } from '../../stores/editor'
import DiffEditor from './DiffEditor.vue'
import { useFakeTransport } from '../../shell/transport.testing'

let wrapper: VueWrapper | null = null
let writes: Record<string, unknown>[]
let writeFails: boolean
// The working files by path, with the last-write time a write moves on.
let disk: Map<string, { size: number; modified: number }>

beforeEach(() => {
  setActivePinia(createPinia())
  writes = []
  writeFails = false
  disk = new Map([['/r/src/a.ts', { size: 10, modified: 1 }]])
  useFakeTransport(async (cmd, payload) => {
    const args = (payload as { args: Record<string, unknown> }).args
    const path = args?.path as string
    if (cmd === 'get_file_info') {
      const file = disk.get(path)
      return file
        ? { ok: true, data: { name: 'a.ts', path, is_dir: false, children: null, ...file } }
        : { ok: false, error: { code: 'IO_ERROR', message: 'No such file' } }
    }
    if (cmd !== 'write_file') return { ok: true, data: null }
    writes.push(args)
    if (writeFails) return { ok: false, error: { code: 'IO_ERROR', message: 'disk full' } }
    const file = { size: (args.content as string).length, modified: (disk.get(path)?.modified ?? 0) + 1 }
    disk.set(path, file)
    return { ok: true, data: file }
  })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  useTransport(null)
})

const record = (originalContent: string, modifiedContent: string, over: Partial<DiffData> = {}): DiffData => ({
  filePath: 'src/a.ts',
  repoPath: '/r',
  fullPath: '/r/src/a.ts',
  originalContent,
  modifiedContent,
  language: 'ts',
  lineEndingsOnly: false,
  diskStamp: { modified: 1, nsec: 0, size: 10 },
  ...over,
})

// As the editor view shows it: the diff tab of the record, which keeps the working text.
async function show(data: DiffData) {
  const editor = useEditorStore()
  editor.openDiffTab(data)
  const props = { data: editor.activeTab!.diffData!, tabId: editor.activeTabId }
  wrapper = mount(DiffEditor, {
    props,
    attachTo: document.body,
    global: { plugins: [createInterfaceTranslator('en-US')] },
  })
  await flushPromises()
  return wrapper
}

const bodyText = (w: VueWrapper) => w.findAll('.diff-message, .diff-banner').map((e) => e.text())

describe('DiffEditor body', () => {
  it.each([
    { name: 'two empty texts', data: record('', ''), want: ['No changes'], panes: false },
    { name: 'equal texts', data: record('x\n', 'x\n'), want: ['No changes'], panes: false },
    {
      name: 'only CRLF against LF',
      data: record('a\r\nb\r\n', 'a\nb\n'),
      want: ['This file differs only in line endings (CRLF → LF), no content changes'],
      panes: false,
    },
    {
      // One line lost its CR: both texts still hold CR LF, and the diff ignores the CR.
      name: 'Git reports line endings only and the diff finds no hunk',
      data: record('a\r\nb\r\n', 'a\r\nb\n', { lineEndingsOnly: true }),
      want: [
        'This file differs only in line endings; the modification shown by git is a line-ending difference only (e.g. CRLF/LF), no real content changes',
      ],
      panes: false,
    },
    {
      name: 'content and line endings changed',
      data: record('a\nb\n', 'a\r\nc\r\n'),
      want: ['Note: line endings changed (LF → CRLF)'],
      panes: true,
    },
  ])('$name', async ({ data, want, panes }) => {
    const w = await show(data)
    expect(bodyText(w)).toEqual(want)
    expect(w.find('.diff-panes').exists()).toBe(panes)
  })

  it('an indentation change under "ignore_all" leaves nothing to show; back to "none" shows the panes', async () => {
    const w = await show(record('if (x) {\n  y()\n}\n', 'if (x) {\n    y()\n}\n'))
    expect(w.find('.diff-count').text()).toBe('1 diffs')
    await w.find('.diff-ws-select').setValue('ignore_all')
    await flushPromises()
    expect(bodyText(w)).toEqual(['No differences after applying the current whitespace setting'])
    expect(w.find('.diff-panes').exists()).toBe(false)
    await w.find('.diff-ws-select').setValue('none')
    await flushPromises()
    expect(w.find('.diff-panes .cm-editor').exists()).toBe(true)
  })
})

describe('DiffEditor hunks and saving', () => {
  const right = (w: VueWrapper) =>
    EditorView.findFromDOM(w.find('.diff-pane-modified .cm-editor').element as HTMLElement) as EditorView

  it('next wraps from the last hunk to the first', async () => {
    const w = await show(record('a\nb\nc\nd\ne\n', 'A\nb\nc\nd\nE\n'))
    expect(w.find('.diff-count').text()).toBe('2 diffs')
    const cursorLine = () => right(w).state.doc.lineAt(right(w).state.selection.main.head).number
    await w.find('.diff-next').trigger('click')
    expect(cursorLine()).toBe(5)
    await w.find('.diff-next').trigger('click')
    expect(cursorLine()).toBe(1)
    await w.find('.diff-prev').trigger('click')
    expect(cursorLine()).toBe(5)
  })

  it('applying the only hunk leaves no hunk and keeps the save button; a deleted working file is never written', async () => {
    const w = await show(record('one\ntwo\n', 'one\n2\n'))
    ;(w.find('.hunk-revert-btn').element as HTMLElement).click()
    await flushPromises()
    expect(right(w).state.doc.toString()).toBe('one\ntwo\n')
    expect(w.find('.diff-count').exists()).toBe(false)
    expect(w.find('.diff-save').exists()).toBe(true)

    const file = disk.get('/r/src/a.ts')!
    disk.delete('/r/src/a.ts')
    await w.find('.diff-save').trigger('click')
    await flushPromises()
    expect(writes).toEqual([])
    expect(disk.has('/r/src/a.ts')).toBe(false)
    expect(w.find('.diff-save-status.error').text()).toBe('Save failed')
    expect(w.find('.diff-save').exists()).toBe(true)

    disk.set('/r/src/a.ts', file)
    writeFails = true
    await w.find('.diff-save').trigger('click')
    await flushPromises()
    expect(w.find('.diff-save-status.error').text()).toBe('Save failed')
    expect(w.find('.diff-save').exists()).toBe(true)

    writeFails = false
    await w.find('.diff-save').trigger('click')
    await flushPromises()
    expect(writes.at(-1)).toEqual({ path: '/r/src/a.ts', content: 'one\ntwo\n', create_if_not_exists: false })
    expect(w.find('.diff-save-status').text()).toBe('Saved')
    expect(w.find('.diff-save').exists()).toBe(false)
  })

  it('the edits and the modified mark outlive the view; a new view starts from them', async () => {
    let w = await show(record('one\ntwo\n', 'one\n2\n'))
    right(w).dispatch({ changes: { from: 0, to: 3, insert: 'ONE' } })
    await flushPromises()
    w.unmount()
    const editor = useEditorStore()
    expect(editor.activeTab).toMatchObject({ kind: 'diff', dirty: true, content: 'ONE\n2\n' })
    wrapper = mount(DiffEditor, {
      props: { data: editor.activeTab!.diffData!, tabId: editor.activeTabId },
      attachTo: document.body,
      global: { plugins: [createInterfaceTranslator('en-US')] },
    })
    await flushPromises()
    w = wrapper
    expect(right(w).state.doc.toString()).toBe('ONE\n2\n')
    expect(w.find('.diff-save').exists()).toBe(true)
  })

  it.each([
    { name: 'in the middle', original: 'a\nb\nc\nd\n', working: 'a\nb\nd\n' },
    { name: 'at the top', original: 'x\ny\nz\n', working: 'y\nz\n' },
    { name: 'at the end without a final line feed', original: 'p\nq', working: 'p' },
  ])('deleted lines $name come back from the button beside their neighbour', async ({ original, working }) => {
    const w = await show(record(original, working))
    const view = right(w)
    const button = w.find('.hunk-revert-btn').element as HTMLElement
    button.click()
    await flushPromises()
    expect(view.state.doc.toString()).toBe(original)
    expect(w.find('.hunk-revert-btn').exists()).toBe(false)
  })

  it('typing recomputes after a pause, and undo takes the edit back', async () => {
    const w = await show(record('a\nb\n', 'a\nb\n\n'))
    expect(w.find('.diff-count').text()).toBe('1 diffs')
    const view = right(w)
    // The pause on the editor's own clock, so a slow machine cannot make it longer.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      view.dispatch({ changes: { from: 0, to: 1, insert: 'A' } })
      await nextTick()
      expect(w.find('.diff-count').text()).toBe('1 diffs')
      expect(w.find('.diff-save').exists()).toBe(true)
      await vi.advanceTimersByTimeAsync(250)
    } finally {
      vi.useRealTimers()
    }
    await flushPromises()
    expect(w.find('.diff-count').text()).toBe('2 diffs')
    expect((w.find('.diff-undo').element as HTMLButtonElement).disabled).toBe(false)
    await w.find('.diff-undo').trigger('click')
    expect(view.state.doc.toString()).toBe('a\nb\n\n')
    expect((w.find('.diff-redo').element as HTMLButtonElement).disabled).toBe(false)
  })

  it('a hunk of added lines goes with one line break; a file with CRLF is saved with CRLF', async () => {
    const w = await show(record('a\r\nb\r\n', 'a\r\nnew\r\nb\r\n'))
    ;(w.find('.hunk-revert-btn').element as HTMLElement).click()
    await flushPromises()
    expect(right(w).state.doc.toString()).toBe('a\nb\n')
    await w.find('.diff-save').trigger('click')
    await flushPromises()
    expect(writes.map((a) => a.content)).toEqual(['a\r\nb\r\n'])
  })
})
