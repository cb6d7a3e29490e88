import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { FileNode } from '../../ipc/types'
import { isTreePaste, useTreeKeys, type TreeKeyActions } from './treeKeys'

const node: FileNode = { name: 'a.ts', path: '/w/a.ts', is_dir: false }
const noTarget = (): FileNode | null => null

function setup(over: Partial<TreeKeyActions> = {}) {
  const actions: TreeKeyActions = {
    busy: () => false,
    hasWorkspace: () => true,
    selectionSize: () => 1,
    target: () => node,
    paste: vi.fn(),
    bulkDelete: vi.fn(),
    delete: vi.fn(),
    copy: vi.fn(),
    ...over,
  }
  const done = () => {
    const calls: string[] = []
    for (const name of ['paste', 'bulkDelete', 'delete', 'copy'] as const)
      for (const args of vi.mocked(actions[name]).mock.calls)
        calls.push([name, ...args.map((a) => (a as FileNode).path)].join(' '))
    return calls
  }
  return { keys: useTreeKeys(ref(null), actions), done }
}

const key = (init: KeyboardEventInit, target: EventTarget = document.body) => {
  const event = new KeyboardEvent('keydown', { cancelable: true, ...init })
  Object.defineProperty(event, 'target', { value: target })
  return event
}

describe('keys of the focused tree', () => {
  it.each([
    { name: 'Ctrl+V pastes', init: { key: 'v', ctrlKey: true }, over: {}, calls: ['paste'] },
    {
      name: 'Meta+V pastes without a target',
      init: { key: 'V', metaKey: true },
      over: { target: noTarget },
      calls: ['paste'],
    },
    { name: 'Ctrl+C copies the target', init: { key: 'c', ctrlKey: true }, over: {}, calls: ['copy /w/a.ts'] },
    { name: 'C alone does nothing', init: { key: 'c' }, over: {}, calls: [] },
    {
      name: 'Ctrl+C without a target does nothing',
      init: { key: 'c', ctrlKey: true },
      over: { target: noTarget },
      calls: [],
    },
    { name: 'Delete deletes the target', init: { key: 'Delete' }, over: {}, calls: ['delete /w/a.ts'] },
    {
      name: 'Delete with several selected deletes them all',
      init: { key: 'Delete' },
      over: { selectionSize: () => 2 },
      calls: ['bulkDelete'],
    },
    { name: 'Delete without a target does nothing', init: { key: 'Delete' }, over: { target: noTarget }, calls: [] },
    { name: 'keys are silent while busy', init: { key: 'v', ctrlKey: true }, over: { busy: () => true }, calls: [] },
  ])('$name', ({ init, over, calls }) => {
    const { keys, done } = setup(over)
    const event = key(init)
    keys.onTreeKey(event)
    expect(done()).toEqual(calls)
    expect(event.defaultPrevented).toBe(calls.length > 0)
  })
})

describe('Ctrl+V anywhere in the window', () => {
  beforeEach(() => {
    document.body.innerHTML = `<input id="field"><textarea id="area"></textarea><div contenteditable="true" id="editable"><b id="inside"></b></div>
    <div contenteditable="false" id="fixed"><span id="fixedChild"></span></div>
    <div class="cm-editor"><div class="cm-content" id="code"></div></div><div class="xterm"><span id="term"></span></div>
    <div id="panel"></div>`
  })
  const at = (id: string) => document.getElementById(id) as HTMLElement

  it.each([
    {
      name: 'on a panel',
      event: () => key({ key: 'v', ctrlKey: true }, at('panel')),
      busy: false,
      workspace: true,
      paste: true,
    },
    { name: 'without Ctrl', event: () => key({ key: 'v' }, at('panel')), busy: false, workspace: true, paste: false },
    {
      name: 'another key',
      event: () => key({ key: 'c', ctrlKey: true }, at('panel')),
      busy: false,
      workspace: true,
      paste: false,
    },
    {
      name: 'in a text field',
      event: () => key({ key: 'v', ctrlKey: true }, at('field')),
      busy: false,
      workspace: true,
      paste: false,
    },
    {
      name: 'in a text area',
      event: () => key({ key: 'v', ctrlKey: true }, at('area')),
      busy: false,
      workspace: true,
      paste: false,
    },
    {
      name: 'in an editable element',
      event: () => key({ key: 'v', ctrlKey: true }, at('editable')),
      busy: false,
      workspace: true,
      paste: false,
    },
    {
      name: 'inside an editable element',
      event: () => key({ key: 'v', ctrlKey: true }, at('inside')),
      busy: false,
      workspace: true,
      paste: false,
    },
    {
      name: 'on contenteditable="false"',
      event: () => key({ key: 'v', ctrlKey: true }, at('fixed')),
      busy: false,
      workspace: true,
      paste: true,
    },
    {
      name: 'inside contenteditable="false"',
      event: () => key({ key: 'v', ctrlKey: true }, at('fixedChild')),
      busy: false,
      workspace: true,
      paste: true,
    },
    {
      name: 'in the code editor',
      event: () => key({ key: 'v', ctrlKey: true }, at('code')),
      busy: false,
      workspace: true,
      paste: false,
    },
    {
      name: 'in a terminal',
      event: () => key({ key: 'v', ctrlKey: true }, at('term')),
      busy: false,
      workspace: true,
      paste: false,
    },
    {
      name: 'while the tree is busy',
      event: () => key({ key: 'v', ctrlKey: true }, at('panel')),
      busy: true,
      workspace: true,
      paste: false,
    },
    {
      name: 'without a workspace',
      event: () => key({ key: 'v', ctrlKey: true }, at('panel')),
      busy: false,
      workspace: false,
      paste: false,
    },
    {
      name: 'after the focused tree took it',
      event: () => {
        const e = key({ key: 'v', ctrlKey: true }, at('panel'))
        e.preventDefault()
        return e
      },
      busy: false,
      workspace: true,
      paste: false,
    },
  ])('$name: pastes $paste', ({ event, busy, workspace, paste }) => {
    expect(isTreePaste(event(), busy, workspace)).toBe(paste)
    const { keys, done } = setup({ busy: () => busy, hasWorkspace: () => workspace })
    keys.onWindowKey(event())
    expect(done()).toEqual(paste ? ['paste'] : [])
  })
})
