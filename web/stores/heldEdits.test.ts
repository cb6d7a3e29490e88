import { afterEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { useTransport } from '../shell'
import {
  HOLD_COMMAND,
  keepEditsHeld,
  noteCaret,
  noteTextChange,
  reportsToSend,
  type HeldReport,
  type HostCopy,
  type PendingText,
} from './heldEdits'
import type { EditorTab } from './tab'

const stamp = { modified: 1, nsec: 2, size: 3 }
const stampKey = JSON.stringify(stamp)

function tab(over: Partial<EditorTab>): EditorTab {
  return {
    id: `tab:${over.path}`,
    path: '/w/a.txt',
    name: 'a.txt',
    content: '',
    dirty: false,
    encoding: 'utf-8',
    lineCount: 0,
    language: 'plaintext',
    cursorLine: 1,
    cursorColumn: 1,
    scrollTop: 0,
    kind: 'file',
    diskStamp: stamp,
    ...over,
  }
}

describe('reportsToSend', () => {
  const hostHas = (length: number): [string, HostCopy][] => [['/w/a.txt', { seq: 4, length, stamp: stampKey }]]
  const typed = (changes: PendingText['changes'], length: number): [string, PendingText][] => [
    ['tab:/w/a.txt', { changes, length, whole: false }],
  ]
  it.each<[string, EditorTab[], [string, HostCopy][], [string, PendingText][], HeldReport[]]>([
    [
      'a new edit',
      [tab({ path: '/w/a.txt', content: 'edited', dirty: true })],
      [],
      [],
      [{ path: '/w/a.txt', seq: 10, content: 'edited', stamp }],
    ],
    ['an edit the host has', [tab({ path: '/w/a.txt', content: 'edited', dirty: true })], hostHas(6), [], []],
    [
      'more typing, as the changes alone',
      [tab({ path: '/w/a.txt', content: 'edited more', dirty: true })],
      hostHas(6),
      typed([[6, 0, ' more']], 11),
      [{ path: '/w/a.txt', seq: 10, base: 4, changes: [[6, 0, ' more']], length: 11 }],
    ],
    [
      'a change no editor described',
      [tab({ path: '/w/a.txt', content: 'reloaded', dirty: true })],
      hostHas(6),
      [['tab:/w/a.txt', { changes: [], length: 0, whole: true }]],
      [{ path: '/w/a.txt', seq: 10, content: 'reloaded', stamp }],
    ],
    [
      "a text whose length is not the host's",
      [tab({ path: '/w/a.txt', content: 'changed quietly', dirty: true })],
      hostHas(6),
      [],
      [{ path: '/w/a.txt', seq: 10, content: 'changed quietly', stamp }],
    ],
    [
      'a save with edits after it',
      [tab({ path: '/w/a.txt', content: 'edited', dirty: true, diskStamp: { ...stamp, size: 9 } })],
      hostHas(6),
      [],
      [{ path: '/w/a.txt', seq: 10, base: 4, changes: [], length: 6, stamp: { ...stamp, size: 9 } }],
    ],
    [
      'a save',
      [tab({ path: '/w/a.txt', content: 'edited' })],
      hostHas(6),
      [],
      [{ path: '/w/a.txt', seq: 10, content: null }],
    ],
    ['a closed tab', [], hostHas(6), [], [{ path: '/w/a.txt', seq: 10, content: null }]],
    [
      'viewer and settings tabs',
      [tab({ path: '/w/p.png', dirty: true, previewType: 'image' }), tab({ path: '', dirty: true, kind: 'settings' })],
      [],
      [],
      [],
    ],
    [
      'a diff tab, by its working file',
      [
        tab({
          path: 'diff:/w/b.txt',
          content: 'x',
          dirty: true,
          kind: 'diff',
          diffData: { fullPath: '/w/b.txt', filePath: 'b.txt', language: 'plaintext' },
        }),
      ],
      [],
      [],
      [{ path: '/w/b.txt', seq: 10, content: 'x', stamp }],
    ],
    [
      "a diff tab of a CR LF file, as the page's save writes it",
      [
        tab({
          path: 'diff:/w/c.txt',
          content: 'one\ntwo\n',
          dirty: true,
          kind: 'diff',
          diffData: { fullPath: '/w/c.txt', filePath: 'c.txt', language: 'plaintext', modifiedContent: 'one\r\n' },
        }),
      ],
      [],
      [],
      [{ path: '/w/c.txt', seq: 10, content: 'one\r\ntwo\r\n', stamp }],
    ],
    [
      'two modified tabs of one file: the last, whole',
      [
        tab({ path: '/w/a.txt', content: 'mine', dirty: true }),
        tab({
          id: 'diff:/w/a.txt',
          path: 'diff:/w/a.txt',
          content: 'theirs',
          dirty: true,
          kind: 'diff',
          diffData: { fullPath: '/w/a.txt', filePath: 'a.txt', language: 'plaintext' },
        }),
      ],
      hostHas(4),
      [],
      [{ path: '/w/a.txt', seq: 10, content: 'theirs', stamp }],
    ],
  ])('%s', (_name, tabs, copies, pending, expected) => {
    let seq = 9
    expect(reportsToSend(tabs, new Map(copies), new Map(pending), () => ++seq)).toEqual(expected)
  })
})

describe('the host hears of each change as it is made', () => {
  afterEach(() => {
    vi.useRealTimers()
    useTransport(null)
  })

  // A desktop host that notes each report, and an editor with one tab to type in.
  async function typingTo(text: string, refuse = 0) {
    const reports: HeldReport[][] = []
    let refusals = refuse
    useTransport({
      kind: 'desktop',
      call: async (cmd, payload) => {
        const { edits } = payload as { edits: HeldReport[] }
        if (cmd === HOLD_COMMAND && edits.length > 0) {
          reports.push(edits)
          if (refusals-- > 0)
            throw "invalid args `edits` for command hold_unsaved_edits: an edit's changes do not fit its text"
        }
        return null
      },
      subscribe: async () => {},
      unsubscribe: () => {},
      fileUrl: (p) => p,
    })
    const editor = reactive({
      tabs: [tab({ path: '/w/a.txt', content: text })],
      activeTab: null,
      openFile: async () => {},
      setTabContent: () => {},
    })
    await keepEditsHeld(editor, { recovered: false, edits: [], seq: 41 })
    const t = editor.tabs[0]
    // What the code editor does for a key: it names the change, then hands the text to the store.
    const press = (insert: string) => {
      noteTextChange(t.id, [[t.content.length, 0, insert]], t.content.length + insert.length)
      t.content += insert
      t.dirty = true
    }
    const key = async (insert = 'a') => {
      press(insert)
      await Promise.resolve()
    }
    return { reports, key, press, tab: t }
  }

  // The host applies the keys the page never took at the caret it last heard of, so the caret
  // goes in the report of the change that moved it; once an input method composed text, a key
  // alone no longer says what it types, and the host is told to apply none.
  it('the caret goes with the change, and says when keys are not plain', async () => {
    const sent: Array<{ edits: HeldReport[]; caret?: { path?: string; from?: number; plain?: boolean } }> = []
    useTransport({
      kind: 'desktop',
      call: async (cmd, payload) => {
        if (cmd === HOLD_COMMAND) sent.push(payload as (typeof sent)[number])
        return null
      },
      subscribe: async () => {},
      unsubscribe: () => {},
      fileUrl: (p) => p,
    })
    const editor = reactive({
      tabs: [tab({ path: '/w/a.txt', content: 'ab', dirty: true })],
      activeTab: null,
      openFile: async () => {},
      setTabContent: () => {},
    })
    await keepEditsHeld(editor, { recovered: false, edits: [], seq: 1 })
    await Promise.resolve()
    const t = editor.tabs[0]
    const type = async (insert: string) => {
      noteCaret(t, { from: t.content.length + insert.length, to: t.content.length + insert.length })
      noteTextChange(t.id, [[t.content.length, 0, insert]], t.content.length + insert.length)
      t.content += insert
      await Promise.resolve()
    }
    sent.length = 0
    await type('c')
    expect(sent).toHaveLength(1)
    expect(sent[0].edits[0].changes).toEqual([[2, 0, 'c']])
    expect(sent[0].caret).toMatchObject({ path: '/w/a.txt', from: 3, plain: true })
    window.dispatchEvent(new Event('compositionstart'))
    await type('d')
    expect(sent[sent.length - 1].caret).toMatchObject({ from: 4, plain: false })
  })

  // The page may stop answering right after the task of a key (a preview's script, a long render):
  // by then the host has it, and a key in a file of megabytes copies no more than itself.
  it('the whole text once, then each key as its change, in the task of the key', async () => {
    vi.useFakeTimers()
    const big = 'x'.repeat(4 << 20)
    const { reports, key, press } = await typingTo(big)
    await key()
    press('b')
    expect(reports).toHaveLength(2)
    press('c')
    expect(reports).toHaveLength(3)
    expect(reports[0]).toEqual([{ path: '/w/a.txt', seq: 42, content: `${big}a`, stamp }])
    expect(reports[1]).toEqual([
      { path: '/w/a.txt', seq: 43, base: 42, changes: [[big.length + 1, 0, 'b']], length: big.length + 2 },
    ])
    expect(reports[2]).toEqual([
      { path: '/w/a.txt', seq: 44, base: 43, changes: [[big.length + 2, 0, 'c']], length: big.length + 3 },
    ])
  })

  it('a text no editor described goes whole; a save lets the file go', async () => {
    const { reports, key, tab: t } = await typingTo('first')
    await key()
    t.content = 'from disk'
    await Promise.resolve()
    expect(reports[1]).toEqual([{ path: '/w/a.txt', seq: 43, content: 'from disk', stamp }])
    t.dirty = false
    await vi.waitFor(() => expect(reports[2]).toEqual([{ path: '/w/a.txt', seq: 44, content: null }]))
  })

  it('after a refused report the file goes whole again, and the changes go on from there', async () => {
    vi.useFakeTimers()
    const { reports, key } = await typingTo('text', 1)
    await key()
    await vi.advanceTimersByTimeAsync(1000)
    const again = reports[reports.length - 1][0]
    expect(reports.length).toBeGreaterThan(1)
    expect(again).toEqual({ path: '/w/a.txt', seq: again.seq, content: 'texta', stamp })
    await key('b')
    expect(reports[reports.length - 1]).toEqual([
      { path: '/w/a.txt', seq: again.seq + 1, base: again.seq, changes: [[5, 0, 'b']], length: 6 },
    ])
  })
})
