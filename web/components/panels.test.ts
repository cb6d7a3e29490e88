import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createInterfaceTranslator } from '../i18n'
import { useTransport } from '../shell'
import { useEditorStore } from '../stores/editor'
import { useLogStore } from '../stores/log'
import { useTerminalStore } from '../stores/terminal'
import { defineComponent, h, onMounted, onUnmounted } from 'vue'
import BottomPanel from './layout/BottomPanel.vue'
import LogPanel from './log/LogPanel.vue'
import StatusBar from './status/StatusBar.vue'
import { useFakeTransport } from '../shell/transport.testing'

// The terminal panel, as the bottom panel sees it: it listens for its window requests, then says so.
const terminalRequests = vi.hoisted(() => [] as string[])
vi.mock('./terminal/TerminalPanel.vue', () => ({
  __esModule: true,
  default: defineComponent({
    emits: ['ready'],
    setup(_props, { emit }) {
      const record = (e: Event) => terminalRequests.push(e.type)
      onMounted(async () => {
        await Promise.resolve()
        window.addEventListener('velto:new-terminal', record)
        emit('ready')
      })
      onUnmounted(() => window.removeEventListener('velto:new-terminal', record))
      return () => h('div', { class: 'terminal-panel-stub' })
    },
  }),
}))

let wrapper: VueWrapper | null = null
let pinia: ReturnType<typeof createPinia>
let sysinfo: unknown

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  sysinfo = {
    ok: true,
    data: {
      cpuUsage: 12.5,
      memoryUsed: 512,
      memoryTotal: 2048,
      processMemory: 1536,
      virtualMemory: 1048576,
      cpuCores: 8,
    },
  }
  useFakeTransport(async () => sysinfo)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  useTransport(null)
})

const mountWith = (component: typeof LogPanel | typeof BottomPanel) =>
  (wrapper = mount(component, {
    attachTo: document.body,
    global: { plugins: [pinia, createInterfaceTranslator('en-US')] },
  }))

describe('LogPanel', () => {
  it('filters by exact level, shows sources in brackets and "No logs" when nothing matches', async () => {
    const log = useLogStore()
    log.addEntry({ id: 1, timestamp: 0, level: 'warn', source: 'frontend', message: 'lower' })
    log.addEntry({ id: 2, timestamp: 0, level: 'WARN', source: 'hook', message: 'upper' })
    log.addEntry({ id: 2, timestamp: 0, level: 'TRACE', source: 'hook', message: 'same id' })
    const w = mountWith(LogPanel)
    const rows = () =>
      w
        .findAll('.log-row')
        .map((r) => [
          r.classes().find((c) => c.startsWith('level-')),
          r.find('.log-source').text(),
          r.find('.log-message').text(),
        ])
    expect(rows()).toEqual([
      ['level-trace', '[hook]', 'same id'],
      ['level-warn', '[hook]', 'upper'],
      ['level-warn', '[frontend]', 'lower'],
    ])
    const buttons = w.findAll('.log-level-btn')
    expect(buttons.map((b) => b.text())).toEqual(['All', 'Info', 'Warn', 'Error'])
    await buttons[2].trigger('click')
    expect(rows()).toEqual([['level-warn', '[hook]', 'upper']])
    await buttons[3].trigger('click')
    expect(w.find('.log-empty').text()).toBe('No logs')
    await w.find('.log-clear-btn').trigger('click')
    expect(log.entries).toEqual([])
  })

  // A new entry adds one row and keeps every other row's element, also for entries that share
  // an id, behind a level filter, and when the full list drops its oldest entry.
  it.each([
    { what: 'a few entries', before: 3, level: 0, sameId: false },
    { what: 'entries sharing their id', before: 3, level: 0, sameId: true },
    { what: 'a full list', before: 1000, level: 0, sameId: false },
    { what: 'the Info filter', before: 4, level: 1, sameId: false },
  ])('keeps the rows of earlier entries with $what', async ({ before, level, sameId }) => {
    const log = useLogStore()
    const add = (i: number) =>
      log.addEntry({ id: sameId ? 7 : i, timestamp: i, level: 'INFO', source: 'frontend', message: `m${i}` })
    for (let i = 0; i < before; ++i) add(i)
    const w = mountWith(LogPanel)
    if (level) await w.findAll('.log-level-btn')[level].trigger('click')
    const old = w.findAll('.log-row').map((r) => r.element)
    add(before)
    await nextTick()
    const now = w.findAll('.log-row')
    expect(now[0].find('.log-message').text()).toBe(`m${before}`)
    const full = before === 1000
    const kept = full ? old.slice(0, -1) : old
    expect(now).toHaveLength(kept.length + 1)
    now.slice(1).forEach((r, i) => expect(r.element).toBe(kept[i]))
    if (full) expect(old.at(-1)!.isConnected).toBe(false)
  })
})

describe('StatusBar', () => {
  it('shows the polled figures, opens the memory details and closes them on a press elsewhere', async () => {
    const w = mountWith(StatusBar)
    await flushPromises()
    expect(w.find('.status-cpu').text()).toBe('CPU 12.5%')
    expect(w.find('.status-cpu').classes()).toContain('cpu-low')
    await w.find('.status-mem').trigger('click')
    expect(w.find('.mem-header').text()).toBe('Memory Details (8 cores)')
    expect(w.findAll('.mem-row').map((r) => r.text())).toEqual([
      'Process Physical Memory1.5 KB',
      'Process Virtual Memory1.0 MB',
      'System Used512 B',
      'System Total2.0 KB',
      'System Usage25.0%',
    ])
    window.dispatchEvent(new MouseEvent('mousedown'))
    await flushPromises()
    expect(w.find('.mem-details').exists()).toBe(false)
  })

  // An editor whose bridge found every port taken says so; one that listens, or a host that has
  // not started a bridge, says nothing.
  it.each([
    { what: 'no free port', status: { started: true, port: null, firstPort: 9527, lastPort: 9536 }, shown: true },
    { what: 'a port', status: { started: true, port: 9531, firstPort: 9527, lastPort: 9536 }, shown: false },
    {
      what: 'no bridge started',
      status: { started: false, port: null, firstPort: 9527, lastPort: 9536 },
      shown: false,
    },
  ])('says when the command-line bridge has $what', async ({ status, shown }) => {
    useFakeTransport(async (cmd) => (cmd === 'get_bridge_status' ? { ok: true, data: status } : sysinfo))
    const w = mountWith(StatusBar)
    await flushPromises()
    const item = w.find('.status-bridge')
    expect(item.exists()).toBe(shown)
    if (shown) {
      expect(item.text()).toBe('CLI: no free port')
      expect(item.attributes('title')).toBe('Ports 9527 to 9536 are all taken: velto --cli cannot reach this editor')
    }
  })

  it('keeps the system items hidden until a record arrives; the right group follows the active tab', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    sysinfo = { ok: false, error: { code: 'IPC_ERROR', message: 'x' } }
    const w = mountWith(StatusBar)
    await flushPromises()
    expect(w.find('.status-sys').exists()).toBe(false)
    expect(w.find('.status-right').text()).toBe('📋')
    const editor = useEditorStore()
    editor.tabs.push({
      id: 'tab:/a.ts',
      path: '/a.ts',
      name: 'a.ts',
      content: '',
      dirty: false,
      encoding: 'utf-8',
      lineCount: 1,
      kind: 'file',
      language: 'ts',
      cursorLine: 3,
      cursorColumn: 0,
      scrollTop: 0,
    })
    editor.activeTabId = 'tab:/a.ts'
    await flushPromises()
    expect(w.findAll('.status-right > .status-item').map((i) => i.text())).toEqual([
      'Line 3, Column 1',
      'TS',
      'UTF-8',
      '📋',
    ])
    await w.find('.status-terminal').trigger('click')
    expect(useTerminalStore().visible).toBe(true)
  })
})

describe('BottomPanel', () => {
  it('creates each pane when first shown and keeps it once hidden', async () => {
    const terminal = useTerminalStore()
    const log = useLogStore()
    const w = mountWith(BottomPanel)
    await flushPromises()
    const panes = () => ({ terminal: w.find('.terminal-panel-stub').exists(), log: w.find('.log-panel').exists() })
    expect(panes()).toEqual({ terminal: false, log: false })
    log.show()
    await vi.waitFor(() => expect(panes()).toEqual({ terminal: true, log: false }))
    await w.find('.bottom-tab-log').trigger('click')
    expect(panes()).toEqual({ terminal: true, log: true })
    log.hide()
    terminal.hide()
    await flushPromises()
    expect(panes()).toEqual({ terminal: true, log: true })
  })

  it('a request for a terminal before the panel exists creates it and reaches it once', async () => {
    terminalRequests.length = 0
    const w = mountWith(BottomPanel)
    await flushPromises()
    window.dispatchEvent(new CustomEvent('velto:new-terminal'))
    await vi.waitFor(() => expect(terminalRequests).toEqual(['velto:new-terminal']))
    expect(w.find('.terminal-panel-stub').exists()).toBe(true)
    window.dispatchEvent(new CustomEvent('velto:new-terminal'))
    expect(terminalRequests).toEqual(['velto:new-terminal', 'velto:new-terminal'])
  })
})
