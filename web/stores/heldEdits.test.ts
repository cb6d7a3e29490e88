import { describe, expect, it } from 'vitest'
import { editsToSend, type HeldEdit } from './heldEdits'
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
