import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import CommandPalette from './CommandPalette.vue'
import { useTransport } from '../../shell'
import { useEditorStore } from '../../stores/editor'
import { useLogStore } from '../../stores/log'
import { useTerminalStore } from '../../stores/terminal'
import { filterCommands, paletteCommands } from './commands'
import { matchKey, shortcutFor, useShortcuts } from './useShortcuts'
import { useFakeTransport } from '../../shell/transport.testing'

let calls: Array<{ cmd: string; args: Record<string, unknown> }>

beforeEach(() => {
  setActivePinia(createPinia())
  calls = []
  useFakeTransport(async (cmd, payload) => {
    calls.push({ cmd, args: (payload as { args?: Record<string, unknown> }).args ?? {} })
    if (cmd === 'read_file') return { ok: true, data: { content: 'x', encoding: 'utf-8', line_count: 1 } }
    // A file that stays as it was read, so saves go through without a question.
    if (cmd === 'get_file_info')
      return { ok: true, data: { name: 'a.ts', path: '', is_dir: false, size: 1, modified: 1 } }
    return { ok: true, data: null }
  })
})
let stops: Array<() => void> = []
afterEach(() => {
  stops.forEach((stop) => stop())
  stops = []
  useTransport(null)
})

function shortcuts() {
  const s = useShortcuts()
  s.registerAll()
  stops.push(s.unregisterAll)
  return s
}

const key = (k: string, mods: Partial<KeyboardEventInit> = {}) => new KeyboardEvent('keydown', { key: k, ...mods })

describe('palette filter', () => {
  const ids = (query: string) => filterCommands(paletteCommands(), query).map((c) => c.id)
  it.each([
    {
      query: '',
      expected: [
        'openFile',
        'openFolder',
        'save',
        'saveAll',
        'closeFile',
        'undo',
        'redo',
        'toggleTerminal',
        'newTerminal',
        'openSettings',
        'globalSearch',
        'refresh',
      ],
    },
    { query: '  SAVE ', expected: ['save', 'saveAll'] },
    { query: 'ctrl', expected: [] },
    { query: '终端', expected: ['toggleTerminal', 'newTerminal'] },
    { query: '项目', expected: ['openFolder', 'globalSearch', 'refresh'] },
  ])('"$query" lists $expected', ({ query, expected }) => {
    expect(ids(query)).toEqual(expected)
  })
})

describe('key matching', () => {
  it.each([
    { keys: 'Ctrl + S', event: key('s', { ctrlKey: true }), match: true },
    { keys: 'Ctrl + S', event: key('s', { metaKey: true }), match: true },
    { keys: 'Ctrl + S', event: key('S', { ctrlKey: true, shiftKey: true }), match: false },
    { keys: 'Ctrl + Shift + S', event: key('S', { ctrlKey: true, shiftKey: true }), match: true },
    { keys: 'Alt + F12', event: key('F12', { altKey: true }), match: true },
    { keys: 'Ctrl + F4', event: key('F4', { ctrlKey: true, altKey: true }), match: false },
    { keys: 'control+arrowup', event: key('Up', { ctrlKey: true }), match: true },
    { keys: 'Escape', event: key('Escape'), match: true },
    { keys: 'Ctrl + Tab', event: key('Tab', { ctrlKey: true, shiftKey: true }), match: false },
  ])('$keys against $event.key', ({ keys, event, match }) => {
    expect(matchKey(event, keys)).toBe(match)
  })
})

// What a text field (the terminal's among them) leaves to the window, and what stays its own.
describe('window shortcuts from a text field', () => {
  it.each([
    { press: key('F12', { altKey: true }), id: 'toggleTerminal' },
    { press: key('N', { ctrlKey: true, shiftKey: true }), id: 'gotoFile' },
    { press: key('s', { ctrlKey: true, altKey: true }), id: 'openSettings' },
    { press: key('w', { ctrlKey: true }), id: 'closeTab2' },
    { press: key('P', { ctrlKey: true, shiftKey: true }), id: undefined },
    { press: key('F2'), id: undefined },
    { press: key('c', { ctrlKey: true }), id: undefined },
    { press: key('F12'), id: undefined },
  ])('$press.key → $id', ({ press, id }) => {
    expect(shortcutFor(press, true)).toBe(id)
  })
})

describe('shortcut dispatch', () => {
  function press(k: string, mods: Partial<KeyboardEventInit> = {}, target: EventTarget = window) {
    const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods })
    target.dispatchEvent(e)
    return e
  }

  it('runs the first matching binding and suppresses the default', async () => {
    const { unregisterAll } = shortcuts()
    const editor = useEditorStore()
    await editor.openFile('/w/a.ts', 'a.ts')
    await editor.openFile('/w/b.ts', 'b.ts')
    editor.setTabContent('tab:/w/a.ts', 'changed')
    expect(press('Tab', { ctrlKey: true }).defaultPrevented).toBe(true)
    expect(editor.activeTabId).toBe('tab:/w/a.ts')
    press('S', { ctrlKey: true, shiftKey: true })
    await vi.waitFor(() =>
      expect(calls.filter((c) => c.cmd === 'write_file').map((c) => c.args.path)).toEqual(['/w/a.ts']),
    )
    press('F12', { altKey: true })
    press('l', { ctrlKey: true, altKey: true })
    expect([useTerminalStore().visible, useLogStore().visible]).toEqual([true, true])
    press('s', { ctrlKey: true, altKey: true })
    expect(editor.activeTab?.kind).toBe('settings')
    press('Escape')
    expect(editor.tabs.some((t) => t.kind === 'settings')).toBe(false)
    // Closing the settings tab left the last tab active; Ctrl+W closes it, Ctrl+Shift+T brings it back.
    expect(editor.activeTabId).toBe('tab:/w/b.ts')
    press('w', { ctrlKey: true })
    expect(editor.tabs.map((t) => t.name)).toEqual(['a.ts'])
    press('T', { ctrlKey: true, shiftKey: true })
    expect(editor.tabs.map((t) => t.name)).toEqual(['a.ts', 'b.ts'])
    unregisterAll()
    press('w', { ctrlKey: true })
    expect(editor.tabs).toHaveLength(2)
  })

  it('keeps the palette and rename off while typing in a text field', () => {
    shortcuts()
    const seen: string[] = []
    const names = ['velto:show-command-palette', 'velto:trigger-rename', 'velto:show-goto-line']
    const listener = (e: Event) => seen.push(e.type)
    names.forEach((n) => window.addEventListener(n, listener))
    const input = document.body.appendChild(document.createElement('input'))
    const tree = document.body.appendChild(document.createElement('div'))
    tree.className = 'file-tree'
    useEditorStore().setSelectedPaths(new Set(['/w/a.ts']))

    expect(press('P', { ctrlKey: true, shiftKey: true }, input).defaultPrevented).toBe(false)
    press('F2', {}, input)
    press('g', { ctrlKey: true }, input)
    press('P', { ctrlKey: true, shiftKey: true })
    press('F2')
    names.forEach((n) => window.removeEventListener(n, listener))
    input.remove()
    tree.remove()
    expect(seen).toEqual(['velto:show-goto-line', 'velto:show-command-palette', 'velto:trigger-rename'])
  })
})

describe('palette icons', () => {
  it('draws each command with the icon its entry names', async () => {
    const wrapper = mount(CommandPalette, { attachTo: document.body })
    window.dispatchEvent(new Event('velto:show-command-palette'))
    await nextTick()
    const drawn = [...document.body.querySelectorAll<HTMLElement>('.palette-item')].map((row) => [
      row.dataset.command,
      [...(row.querySelector('svg')?.classList ?? [])].find((c) => c.startsWith('lucide-') && !c.endsWith('-icon')),
    ])
    wrapper.unmount()
    expect(drawn).toEqual(paletteCommands().map((c) => [c.id, `lucide-${c.icon}`]))
  })
})
