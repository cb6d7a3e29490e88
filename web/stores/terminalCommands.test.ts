import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useTransport } from '../shell'
import type { TerminalCommand } from '../ipc/types'
import { useSettingsStore } from './settings'
import { settingsRecord } from './settingsRecord.testing'
import { useTerminalStore } from './terminal'
import {
  DEFAULT_FILTER_LIST,
  isFilteredCommand,
  rankCommands,
  sendTerminalInput,
  sendTerminalSize,
  terminalInstances,
  useTerminalCommandsStore,
} from './terminalCommands'
import { useFakeTransport } from '../shell/transport.testing'

const record = settingsRecord

let calls: Array<{ cmd: string; args: any }>
let saved: Record<string, unknown>

beforeEach(() => {
  setActivePinia(createPinia())
  calls = []
  saved = { terminalCommands: [], commandFilterList: [] }
  useFakeTransport(async (cmd, payload) => {
    const args = (payload as { args?: unknown }).args
    calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) })
    if (cmd === 'get_settings') return { ok: true, data: record(saved) }
    return { ok: true, data: true }
  })
})
afterEach(() => useTransport(null))

async function loadedStore() {
  await useSettingsStore().init()
  const s = useTerminalCommandsStore()
  await s.loadFromSettings()
  return s
}

const entry = (command: string, lastUsed: number, count = 1, pinned = false, cwd = '/a'): TerminalCommand => ({
  command,
  count,
  lastUsed,
  cwd,
  pinned,
})

describe('command filter', () => {
  it.each([
    ['cd ..', true],
    ['CLS', true],
    ['  Dir  ', true],
    ['y', true],
    ['N', true],
    ['Terminate batch job (Y/N)?', true],
    ['终止批处理操作吗(Y/N)?', true],
    ['Overwrite? y or n', true],
    ['>   ', true],
    ['git status', false],
    ['ls -la', false],
    ['echo hello', false],
  ])('%j filtered: %s', (text, filtered) => {
    expect(isFilteredCommand(text, DEFAULT_FILTER_LIST)).toBe(filtered)
  })
})

describe('ranking', () => {
  it('takes the three newest distinct commands first, then pinned, then by count', () => {
    const list = [
      entry('old-pinned', 1, 1, true),
      entry('busy', 2, 9),
      entry('b', 5),
      entry('c', 6),
      entry('B', 7),
      entry('d', 8),
      entry('quiet', 3, 2),
    ]
    expect(rankCommands(list).map((e) => e.command)).toEqual(['d', 'B', 'c', 'old-pinned', 'busy', 'quiet'])
  })

  it('four commands used once: the oldest follows the recent group', () => {
    const list = [entry('one', 1), entry('two', 2), entry('three', 3), entry('four', 4)]
    expect(rankCommands(list).map((e) => e.command)).toEqual(['four', 'three', 'two', 'one'])
  })

  it('keeps at most thirty', () => {
    const list = Array.from({ length: 40 }, (_, i) => entry(`cmd${i}`, i))
    expect(rankCommands(list)).toHaveLength(30)
  })
})

describe('terminalCommands store', () => {
  it('records per folder, counts repeats ignoring case, skips filtered and one-letter commands, and saves', async () => {
    const s = await loadedStore()
    for (const text of ['npm test', 'NPM test', 'npm test']) s.addCommand(text, '/a')
    s.addCommand('npm test', '/b')
    for (const text of ['cd ..', 'x', 'y', '  ']) s.addCommand(text, '/a')
    expect(s.commands.map((e) => [e.command, e.cwd, e.count])).toEqual([
      ['npm test', '/a', 3],
      ['npm test', '/b', 1],
    ])
    expect(s.globalCommands.map((e) => [e.command, e.count])).toEqual([['npm test', 4]])
    await vi.waitFor(() => expect(calls.filter((c) => c.cmd === 'update_settings')).toHaveLength(4))
    const last = calls.filter((c) => c.cmd === 'update_settings').at(-1)!.args
    expect(last.terminalCommands).toHaveLength(2)
    expect(last.commandFilterList).toEqual(DEFAULT_FILTER_LIST)
  })

  it.each([
    { folder: '/a/b', expected: ['in-a', 'in-a-b'] },
    // A plain text prefix: /ab is taken for /abc.
    { folder: '/abc', expected: ['in-a', 'in-ab'] },
    { folder: '', expected: [] },
  ])('the list for $folder holds the entries of folders it starts with', async ({ folder, expected }) => {
    const s = await loadedStore()
    s.addCommand('in-a', '/a')
    s.addCommand('in-a-b', '/a/b')
    s.addCommand('in-ab', '/ab')
    s.addCommand('no-folder', '')
    expect(
      s
        .getCurrentDirCommands(folder)
        .map((e) => e.command)
        .sort(),
    ).toEqual(expected)
  })

  it('pinning the merged command flips each entry; the merged item stays pinned', async () => {
    saved.terminalCommands = [entry('make', 1, 1, true, '/a'), entry('make', 2, 1, false, '/b')]
    const s = await loadedStore()
    expect(s.globalCommands[0].pinned).toBe(true)
    s.togglePin('MAKE')
    expect(s.commands.map((e) => e.pinned)).toEqual([false, true])
    expect(s.globalCommands[0].pinned).toBe(true)
    s.togglePin('make', '/b')
    expect(s.commands.map((e) => e.pinned)).toEqual([false, false])
  })

  it('removes one folder entry or every entry of a command', async () => {
    saved.terminalCommands = [entry('make', 1, 1, false, '/a'), entry('make', 2, 1, false, '/b'), entry('ls -l', 3)]
    const s = await loadedStore()
    s.removeCommand('Make', '/a')
    expect(s.commands.map((e) => `${e.command}@${e.cwd}`)).toEqual(['make@/b', 'ls -l@/a'])
    s.removeCommand('make')
    expect(s.commands.map((e) => e.command)).toEqual(['ls -l'])
  })

  it.each([
    { saved: [], expected: DEFAULT_FILTER_LIST },
    { saved: ['npm i'], expected: ['npm i'] },
  ])('loading the filter list $saved gives $expected', async ({ saved: list, expected }) => {
    saved.commandFilterList = list
    saved.terminalCommands = [{ command: 'make', count: 2, lastUsed: 5, cwd: '/a' }]
    const s = await loadedStore()
    expect(s.filterList).toEqual(expected)
    expect(s.commands[0].pinned).toBe(false)
  })

  it('adds filters trimmed and lower-cased, once; removes them ignoring case', async () => {
    const s = await loadedStore()
    s.addFilter('  Git Pull ')
    s.addFilter('git pull')
    expect(s.filterList.filter((f) => f === 'git pull')).toHaveLength(1)
    s.addCommand('git pull', '/a')
    expect(s.commands).toHaveLength(0)
    s.removeFilter('GIT PULL')
    s.removeFilter('LS')
    expect(s.filterList).not.toContain('git pull')
    expect(s.filterList).not.toContain('ls')
  })

  it('types into the active session, executes with a carriage return, and focuses its emulator', async () => {
    const s = await loadedStore()
    s.writeToTerminal('nothing open')
    const terminal = useTerminalStore()
    terminal.addTab('t1', 'w', '/bin/sh')
    const focus = vi.fn()
    terminalInstances().set('t1', { focus } as never)
    s.writeToTerminal('git log')
    s.executeCommand('git log')
    await vi.waitFor(() => expect(calls.filter((c) => c.cmd === 'write_terminal')).toHaveLength(2))
    expect(calls.filter((c) => c.cmd === 'write_terminal').map((c) => c.args)).toEqual([
      { id: 't1', data: 'git log' },
      { id: 't1', data: 'git log\r' },
    ])
    expect(focus).toHaveBeenCalledTimes(2)
    terminalInstances().clear()
  })
})

describe('input sent to a shell', () => {
  it('arrives in the order typed however slowly each write is answered, coalesced while one is under way', async () => {
    const received: string[] = []
    let delay = 30
    // Each write is answered sooner than the one before it, as parallel requests can be.
    useFakeTransport(async (_cmd, payload) => {
      const { data } = (payload as { args: { data: string } }).args
      await new Promise((r) => setTimeout(r, (delay = Math.max(0, delay - 10))))
      received.push(data)
      return { ok: true, data: true }
    })
    for (const key of 'typed-fast') sendTerminalInput('t1', key)
    sendTerminalInput('t2', 'other')
    await vi.waitFor(() => expect(received.join('')).toHaveLength('typed-fast'.length + 'other'.length))
    expect(received.filter((d) => d !== 'other').join('')).toBe('typed-fast')
    expect(received.length).toBeLessThan('typed-fast'.length)
  })
})

describe('sizes sent to a shell', () => {
  it('end at the last size asked for, one resize at a time', async () => {
    const applied: Array<[number, number]> = []
    let inFlight = 0
    useFakeTransport(async (_cmd, payload) => {
      const { cols, rows } = (payload as { args: { cols: number; rows: number } }).args
      expect(++inFlight).toBe(1)
      await new Promise((r) => setTimeout(r, 5))
      applied.push([cols, rows])
      inFlight--
      return { ok: true, data: true }
    })
    for (let rows = 10; rows <= 30; rows++) sendTerminalSize('t1', 80, rows)
    await vi.waitFor(() => expect(applied.at(-1)).toEqual([80, 30]))
    expect(applied.length).toBeLessThan(21)
  })
})
