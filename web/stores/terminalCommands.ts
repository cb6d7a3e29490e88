// The terminal command history: what was typed where, ranked for the sidebar, and the filter list
// that keeps noise out of it. Both live in the settings record.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import type { Terminal } from '@xterm/xterm'
import { api } from '../ipc'
import type { TerminalCommand } from '../ipc/types'
import { useSettingsStore } from './settings'
import { useTerminalStore } from './terminal'

export const DEFAULT_FILTER_LIST = ['cls', 'clear', 'cd', 'ls', 'dir', 'pwd', 'echo', 'exit', 'cd..', 'cd ..']
export const RECENT_COUNT = 3
export const RANKED_LIMIT = 30

// The panel publishes its emulators here so that a command picked in the sidebar can focus one.
export const TERMINAL_INSTANCES_KEY = '__velto_terminal_instances'
export const TERMINAL_CWD_KEY = '__velto_terminal_cwd_map'

type WindowMaps = { [TERMINAL_INSTANCES_KEY]?: Map<string, Terminal>; [TERMINAL_CWD_KEY]?: Map<string, string> }

export function terminalInstances(): Map<string, Terminal> {
  const w = window as unknown as WindowMaps
  return (w[TERMINAL_INSTANCES_KEY] ??= new Map())
}

// The folder each session was created in; whichever of the panel and the sidebar comes first makes it.
export function terminalCwdMap(): Map<string, string> {
  const w = window as unknown as WindowMaps
  return (w[TERMINAL_CWD_KEY] ??= new Map())
}

// One call at a time per session, and whatever is asked for meanwhile merged into the next call.
// Separate calls may otherwise overtake one another (the test host takes them over several
// connections): fast typing would reach the shell scrambled, an older size land after a newer one.
function serialPerSession<T>(
  merge: (queued: T, next: T) => T,
  send: (id: string, value: T) => Promise<unknown>,
  what: string,
) {
  const pending = new Map<string, { value: T | null; sending: boolean }>()
  async function flush(id: string, entry: { value: T | null; sending: boolean }) {
    entry.sending = true
    try {
      while (entry.value !== null) {
        const value = entry.value
        entry.value = null
        try {
          await send(id, value)
        } catch (error) {
          console.warn(`[Terminal] ${what} failed:`, error)
        }
      }
    } finally {
      entry.sending = false
      if (pending.get(id) === entry) pending.delete(id)
    }
  }
  return (id: string, value: T) => {
    let entry = pending.get(id)
    if (!entry) pending.set(id, (entry = { value: null, sending: false }))
    entry.value = entry.value === null ? value : merge(entry.value, value)
    if (!entry.sending) void flush(id, entry)
  }
}

// Input in the order typed, what is typed meanwhile sent together.
export const sendTerminalInput = serialPerSession<string>(
  (queued, next) => queued + next,
  (id, data) => api.terminal.write(id, data),
  'write',
)

// Of the sizes asked for meanwhile only the last.
const sendSize = serialPerSession<[number, number]>(
  (_queued, next) => next,
  (id, [cols, rows]) => api.terminal.resize(id, cols, rows),
  'resize',
)
export function sendTerminalSize(id: string, cols: number, rows: number) {
  sendSize(id, [cols, rows])
}

const PROMPT_ANSWER_PREFIXES = ['终止批处理', 'terminate batch', 'terminate job']

// Prompts, yes/no answers and the filter list's commands never enter the history.
export function isFilteredCommand(text: string, filterList: readonly string[]): boolean {
  const command = text.trim()
  const lower = command.toLowerCase()
  if (filterList.some((entry) => entry.toLowerCase() === lower)) return true
  if (lower === 'y' || lower === 'n') return true
  if (PROMPT_ANSWER_PREFIXES.some((prefix) => lower.startsWith(prefix))) return true
  if (lower.includes('y/n') || lower.includes('y or n')) return true
  return /^>\s*$/.test(command)
}

const sameCommand = (a: string, b: string) => a.toLowerCase() === b.toLowerCase()

// Three most recent distinct commands, then the pinned ones, then the rest by use; at most 30.
export function rankCommands(entries: readonly TerminalCommand[]): TerminalCommand[] {
  const recent: TerminalCommand[] = []
  const taken = new Set<string>()
  for (const entry of [...entries].sort((a, b) => b.lastUsed - a.lastUsed)) {
    if (recent.length >= RECENT_COUNT) break
    const key = entry.command.toLowerCase()
    if (taken.has(key)) continue
    taken.add(key)
    recent.push(entry)
  }
  const pinned: TerminalCommand[] = []
  const rest: TerminalCommand[] = []
  for (const entry of [...entries].sort((a, b) => b.count - a.count)) {
    if (taken.has(entry.command.toLowerCase())) continue
    ;(entry.pinned ? pinned : rest).push(entry)
  }
  return [...recent, ...pinned, ...rest].slice(0, RANKED_LIMIT)
}

// One entry per command across all folders: counts added, the latest use, pinned when any is.
export function mergeByCommand(entries: readonly TerminalCommand[]): TerminalCommand[] {
  const merged = new Map<string, TerminalCommand>()
  for (const entry of entries) {
    const key = entry.command.toLowerCase()
    const first = merged.get(key)
    if (!first) {
      merged.set(key, { ...entry })
      continue
    }
    first.count += entry.count
    first.lastUsed = Math.max(first.lastUsed, entry.lastUsed)
    if (entry.pinned) first.pinned = true
  }
  return [...merged.values()]
}

// Entries recorded in the folder or in one of the folders its text starts with.
export function commandsForFolder(entries: readonly TerminalCommand[], folder: string): TerminalCommand[] {
  if (!folder) return []
  return entries.filter((entry) => entry.cwd !== '' && folder.startsWith(entry.cwd))
}

// Resolves once the saved settings are in, so that the defaults never overwrite them.
export function settingsLoaded(): Promise<void> {
  const settings = useSettingsStore()
  if (settings.loaded) return Promise.resolve()
  return new Promise((resolve) => {
    const stop = watch(
      () => settings.loaded,
      (loaded) => {
        if (!loaded) return
        stop()
        resolve()
      },
    )
  })
}

export const useTerminalCommandsStore = defineStore('terminalCommands', () => {
  const settings = useSettingsStore()
  const terminal = useTerminalStore()
  const commands = ref<TerminalCommand[]>([])
  const filterList = ref<string[]>([...DEFAULT_FILTER_LIST])

  function save() {
    void settings
      .updateSettings({
        terminalCommands: commands.value.map((entry) => ({ ...entry })),
        commandFilterList: [...filterList.value],
      })
      .catch((error) => console.warn('[Terminal] saving the command history failed:', error))
  }

  async function loadFromSettings() {
    await settingsLoaded()
    commands.value = (settings.terminalCommands ?? []).map((entry) => ({ ...entry, pinned: entry.pinned ?? false }))
    // An empty saved list means "never saved", not "filter nothing": the defaults stay.
    const saved = settings.commandFilterList
    if (Array.isArray(saved) && saved.length > 0) filterList.value = [...saved]
  }

  function addCommand(text: string, cwd: string) {
    const command = text.trim()
    if (command.length < 2 || isFilteredCommand(command, filterList.value)) return
    const found = commands.value.find((entry) => sameCommand(entry.command, command) && entry.cwd === cwd)
    if (found) {
      found.count += 1
      found.lastUsed = Date.now()
    } else {
      commands.value.push({ command, count: 1, lastUsed: Date.now(), cwd, pinned: false })
    }
    save()
  }

  const getCurrentDirCommands = (folder: string) => rankCommands(commandsForFolder(commands.value, folder))
  const globalCommands = computed(() => rankCommands(mergeByCommand(commands.value)))

  // Without a folder the command's entries of every folder flip, each for itself.
  function togglePin(command: string, cwd?: string) {
    if (cwd) {
      const entry = commands.value.find((e) => sameCommand(e.command, command) && e.cwd === cwd)
      if (entry) entry.pinned = !entry.pinned
    } else {
      for (const entry of commands.value) if (sameCommand(entry.command, command)) entry.pinned = !entry.pinned
    }
    save()
  }

  function removeCommand(command: string, cwd?: string) {
    commands.value = commands.value.filter((e) => !(sameCommand(e.command, command) && (!cwd || e.cwd === cwd)))
    save()
  }

  function addFilter(text: string) {
    const entry = text.trim().toLowerCase()
    if (!entry || filterList.value.includes(entry)) return
    filterList.value.push(entry)
    save()
  }

  function removeFilter(text: string) {
    filterList.value = filterList.value.filter((entry) => !sameCommand(entry, text))
    save()
  }

  function writeToTerminal(text: string) {
    const id = terminal.activeTabId
    if (!id) return
    sendTerminalInput(id, text)
    terminalInstances().get(id)?.focus()
  }

  const executeCommand = (text: string) => writeToTerminal(`${text}\r`)

  return {
    commands,
    filterList,
    globalCommands,
    loadFromSettings,
    addCommand,
    getCurrentDirCommands,
    togglePin,
    removeCommand,
    addFilter,
    removeFilter,
    writeToTerminal,
    executeCommand,
  }
})
