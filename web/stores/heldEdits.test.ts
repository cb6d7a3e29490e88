import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick, reactive } from 'vue'
import { useTransport } from '../shell'
import { editsToSend, HOLD_BIG_CHARS, HOLD_BIG_DELAY_MS, HOLD_COMMAND, holdEditsNow, keepEditsHeld, type HeldEdit } from './heldEdits'
import type { EditorTab } from './tab'

const stamp = { modified: 1, nsec: 2, size: 3 }

function tab(over: Partial<EditorTab>): EditorTab {
  return {
    id: `tab:${over.path}`, path: '/w/a.txt', name: 'a.txt', content: '', dirty: false, encoding: 'utf-8', lineCount: 0,
    language: 'plaintext', cursorLine: 1, cursorColumn: 1, scrollTop: 0, kind: 'file', diskStamp: stamp, ...over,
  }
}

describe('editsToSend', () => {
  const sentA: HeldEdit = { path: '/w/a.txt', content: 'edited', stamp }
  it.each([
    ['a new edit', [tab({ path: '/w/a.txt', content: 'edited', dirty: true })], [], [sentA]],
    ['an edit already sent', [tab({ path: '/w/a.txt', content: 'edited', dirty: true })], [sentA], []],
    ['more typing', [tab({ path: '/w/a.txt', content: 'edited more', dirty: true })], [sentA], [{ ...sentA, content: 'edited more' }]],
    ['a save with edits after it', [tab({ path: '/w/a.txt', content: 'edited', dirty: true, diskStamp: { ...stamp, size: 9 } })], [sentA],
      [{ ...sentA, stamp: { ...stamp, size: 9 } }]],
    ['a save', [tab({ path: '/w/a.txt', content: 'edited' })], [sentA], [{ path: '/w/a.txt', content: null, stamp: null }]],
    ['a closed tab', [], [sentA], [{ path: '/w/a.txt', content: null, stamp: null }]],
    ['viewer and settings tabs', [tab({ path: '/w/p.png', dirty: true, previewType: 'image' }), tab({ path: '', dirty: true, kind: 'settings' })], [], []],
    ['a diff tab, by its working file',
      [tab({ path: 'diff:/w/b.txt', content: 'x', dirty: true, kind: 'diff', diffData: { fullPath: '/w/b.txt', filePath: 'b.txt', language: 'plaintext' } })],
      [], [{ path: '/w/b.txt', content: 'x', stamp }]],
  ])('%s', (_name, tabs, sent, expected) => {
    expect(editsToSend(tabs, new Map(sent.map((e) => [e.path, e])))).toEqual(expected)
  })
})

describe('the host hears of the typing', () => {
  afterEach(() => {
    vi.useRealTimers()
    useTransport(null)
  })

  // A desktop host that notes when each edit reached it, and an editor with one tab to type in.
  async function typingTo(text = '') {
    vi.useFakeTimers()
    const sent: Array<{ at: number; content: string | null }> = []
    const start = Date.now()
    useTransport({
      kind: 'desktop',
      call: async (cmd, payload) => {
        const { edits } = payload as { edits: HeldEdit[] }
        if (cmd === HOLD_COMMAND) for (const e of edits) sent.push({ at: Date.now() - start, content: e.content })
        return null
      },
      subscribe: async () => {},
      unsubscribe: () => {},
      fileUrl: (p) => p,
    })
    const editor = reactive({ tabs: [tab({ path: '/w/a.txt', content: text })], openFile: async () => {}, setTabContent: () => {} })
    await keepEditsHeld(editor, { recovered: false, edits: [] })
    const type = async (keys: number, gap: number) => {
      for (let i = 0; i < keys; i++) {
        editor.tabs[0].content += 'a'
        editor.tabs[0].dirty = true
        await nextTick()
        vi.advanceTimersByTime(gap)
      }
    }
    return { sent, type }
  }

  // Each send copies the unsaved text whole: in a big file a send is a pause in the typing.
  it('once it pauses or after the longest wait, not on a beat while it goes on, and at once when asked', async () => {
    const { sent, type } = await typingTo()
    await type(20, 100)
    expect(sent).toEqual([])
    vi.advanceTimersByTime(300)
    expect(sent).toEqual([{ at: 2200, content: 'a'.repeat(20) }])

    sent.length = 0
    await type(50, 100)
    expect(sent.map((s) => s.at)).toEqual([5300])

    sent.length = 0
    await type(2, 10)
    holdEditsNow()
    await nextTick()
    expect(sent).toEqual([{ at: 7320, content: 'a'.repeat(72) }])
    vi.advanceTimersByTime(1000)
    expect(sent).toHaveLength(1)
  })

  it('waits for a longer pause in a text of megabytes', async () => {
    const { sent, type } = await typingTo('x'.repeat(HOLD_BIG_CHARS))
    await type(3, 400)
    expect(sent).toEqual([])
    vi.advanceTimersByTime(HOLD_BIG_DELAY_MS)
    expect(sent.map((s) => s.at)).toEqual([800 + HOLD_BIG_DELAY_MS])
  })
})
