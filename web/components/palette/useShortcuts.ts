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

const ARROW_ALIASES: Record<string, string> = { arrowup: 'up', arrowdown: 'down', arrowleft: 'left', arrowright: 'right' }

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

const send = (name: string) => window.dispatchEvent(new CustomEvent(name))

export function useShortcuts() {
  const editor = useEditorStore()
  const terminal = useTerminalStore()
  const log = useLogStore()

  const closeActive = () => {
    if (editor.activeTab) editor.closeTab(editor.activeTab.id)
  }

  const defaultShortcuts: ShortcutBinding[] = [
    { id: 'save', keys: 'Ctrl + S', handler: () => void (editor.activeTab && editor.saveAndTell(editor.activeTab.id)) },
    {
      id: 'saveAll',
      keys: 'Ctrl + Shift + S',
      handler: () => void editor.saveAllTabs(true),
    },
    { id: 'toggleTerminal', keys: 'Alt + F12', handler: () => terminal.toggle() },
    { id: 'toggleLog', keys: 'Ctrl + Alt + L', handler: () => log.toggle() },
    { id: 'commandPalette', keys: 'Ctrl + Shift + P', handler: () => send('velto:show-command-palette') },
    { id: 'openSettings', keys: 'Ctrl + Alt + S', handler: () => editor.openSettingsTab() },
    {
      id: 'closeSettings',
      keys: 'Escape',
      handler: () => {
        if (editor.activeTab?.kind === 'settings') editor.closeSettingsTab()
      },
    },
    {
      id: 'globalSearch',
      keys: 'Ctrl + Shift + F',
      handler: () => {
        console.log('[Shortcut] globalSearch triggered')
        send('velto:show-search')
      },
    },
    {
      id: 'gotoFile',
      keys: 'Ctrl + Shift + N',
      handler: () => {
        console.log('[Shortcut] gotoFile triggered')
        send('velto:show-goto')
      },
    },
    {
      id: 'gotoLine',
      keys: 'Ctrl + G',
      handler: () => {
        console.log('[Shortcut] gotoLine triggered')
        send('velto:show-goto-line')
      },
    },
    { id: 'closeTab', keys: 'Ctrl + F4', handler: closeActive },
    {
      id: 'closeTab2',
      keys: 'Ctrl + W',
      handler: () => {
        console.log('[Shortcut] closeTab2 triggered, activeTab:', editor.activeTab?.id)
        closeActive()
      },
    },
    { id: 'nextTab', keys: 'Ctrl + Tab', handler: () => editor.switchTab('next') },
    { id: 'prevTab', keys: 'Ctrl + Shift + Tab', handler: () => editor.switchTab('prev') },
    { id: 'restoreTab', keys: 'Ctrl + Shift + T', handler: () => editor.restoreClosedTab() },
    {
      id: 'renameFile',
      keys: 'F2',
      handler: () => {
        if (document.querySelector('.file-tree') && editor.selectedPaths.size > 0) send('velto:trigger-rename')
      },
    },
  ]

  function onKeyDown(e: KeyboardEvent) {
    const inText = isTextField(e.target)
    for (const binding of defaultShortcuts) {
      if (!matchKey(e, binding.keys)) continue
      if (inText && TEXT_FIELD_SKIPPED.has(binding.id)) continue
      e.preventDefault()
      binding.handler()
      return
    }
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
