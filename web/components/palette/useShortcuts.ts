// The fixed shortcut table and its window key listener.
import { getCurrentInstance, onUnmounted } from 'vue'
import { useEditorStore } from '../../stores/editor'
import { useLogStore } from '../../stores/log'
import { useTerminalStore } from '../../stores/terminal'

export interface ShortcutBinding {
  id: string
  keys: string
  handler: () => void
}

interface ParsedKeys {
  ctrl: boolean
  shift: boolean
  alt: boolean
  key: string
}

// Bindings that must not fire while the user types.
const TEXT_FIELD_SKIPPED = new Set(['commandPalette', 'renameFile'])

export function parseKeys(keys: string): ParsedKeys {
  const parts = keys.split('+').map((p) => p.trim().toLowerCase())
  const rest: string[] = []
  const parsed: ParsedKeys = { ctrl: false, shift: false, alt: false, key: '' }
  for (const part of parts) {
    if (part === 'ctrl' || part === 'control') parsed.ctrl = true
    else if (part === 'shift') parsed.shift = true
    else if (part === 'alt') parsed.alt = true
    else rest.push(part)
  }
  parsed.key = rest.join('+')
  return parsed
}

const ARROW_ALIASES: Record<string, string> = {
  arrowup: 'up',
  arrowdown: 'down',
  arrowleft: 'left',
  arrowright: 'right',
}

export function matchKey(e: KeyboardEvent, keys: string): boolean {
  const parsed = parseKeys(keys)
  if (parsed.ctrl !== (e.ctrlKey || e.metaKey)) return false
  if (parsed.shift !== e.shiftKey) return false
  if (parsed.alt !== e.altKey) return false
  const key = (e.key ?? '').toLowerCase()
  if (key === parsed.key) return true
  const alias = ARROW_ALIASES[parsed.key]
  return alias !== undefined && key === alias
}

export function isTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null
  if (!el || typeof el.tagName !== 'string') return false
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable === true
}

// The table's keys in its order; the first binding that matches a press wins.
export const SHORTCUT_KEYS: ReadonlyArray<{ id: string; keys: string }> = [
  { id: 'save', keys: 'Ctrl + S' },
  { id: 'saveAll', keys: 'Ctrl + Shift + S' },
  { id: 'toggleTerminal', keys: 'Alt + F12' },
  { id: 'toggleLog', keys: 'Ctrl + Alt + L' },
  { id: 'commandPalette', keys: 'Ctrl + Shift + P' },
  { id: 'openSettings', keys: 'Ctrl + Alt + S' },
  { id: 'closeSettings', keys: 'Escape' },
  { id: 'globalSearch', keys: 'Ctrl + Shift + F' },
  { id: 'gotoFile', keys: 'Ctrl + Shift + N' },
  { id: 'gotoLine', keys: 'Ctrl + G' },
  { id: 'closeTab', keys: 'Ctrl + F4' },
  { id: 'closeTab2', keys: 'Ctrl + W' },
  { id: 'nextTab', keys: 'Ctrl + Tab' },
  { id: 'prevTab', keys: 'Ctrl + Shift + Tab' },
  { id: 'restoreTab', keys: 'Ctrl + Shift + T' },
  { id: 'renameFile', keys: 'F2' },
]

// The id of the binding the window's listener takes for a press, if any.
export function shortcutFor(e: KeyboardEvent, inTextField: boolean): string | undefined {
  for (const { id, keys } of SHORTCUT_KEYS) {
    if (!matchKey(e, keys)) continue
    if (inTextField && TEXT_FIELD_SKIPPED.has(id)) continue
    return id
  }
  return undefined
}

const send = (name: string) => window.dispatchEvent(new CustomEvent(name))

export function useShortcuts() {
  const editor = useEditorStore()
  const terminal = useTerminalStore()
  const log = useLogStore()

  const closeActive = () => {
    if (editor.activeTab) editor.closeTab(editor.activeTab.id)
  }

  const handlers: Record<string, () => void> = {
    save: () => void (editor.activeTab && editor.saveAndTell(editor.activeTab.id)),
    saveAll: () => void editor.saveAllTabs(true),
    toggleTerminal: () => terminal.toggle(),
    toggleLog: () => log.toggle(),
    commandPalette: () => send('velto:show-command-palette'),
    openSettings: () => editor.openSettingsTab(),
    closeSettings: () => {
      if (editor.activeTab?.kind === 'settings') editor.closeSettingsTab()
    },
    globalSearch: () => {
      console.log('[Shortcut] globalSearch triggered')
      send('velto:show-search')
    },
    gotoFile: () => {
      console.log('[Shortcut] gotoFile triggered')
      send('velto:show-goto')
    },
    gotoLine: () => {
      console.log('[Shortcut] gotoLine triggered')
      send('velto:show-goto-line')
    },
    closeTab: closeActive,
    closeTab2: () => {
      console.log('[Shortcut] closeTab2 triggered, activeTab:', editor.activeTab?.id)
      closeActive()
    },
    nextTab: () => editor.switchTab('next'),
    prevTab: () => editor.switchTab('prev'),
    restoreTab: () => editor.restoreClosedTab(),
    renameFile: () => {
      if (document.querySelector('.file-tree') && editor.selectedPaths.size > 0) send('velto:trigger-rename')
    },
  }
  const defaultShortcuts: ShortcutBinding[] = SHORTCUT_KEYS.map(({ id, keys }) => ({ id, keys, handler: handlers[id] }))

  function onKeyDown(e: KeyboardEvent) {
    const id = shortcutFor(e, isTextField(e.target))
    if (id === undefined) return
    e.preventDefault()
    handlers[id]()
  }

  let registered = false
  function registerAll() {
    if (registered) return
    registered = true
    window.addEventListener('keydown', onKeyDown)
  }
  function unregisterAll() {
    registered = false
    window.removeEventListener('keydown', onKeyDown)
  }

  if (getCurrentInstance()) onUnmounted(unregisterAll)

  return { defaultShortcuts, registerAll, unregisterAll, matchKey }
}
