// The web UI's copy of the settings record: defaults until loaded, whole-section updates, the theme,
// and the session's excluded folders.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { api } from '../ipc'
import { isWithinPath, samePath } from '../utils/path'
import { hasOwnPanelSize, setPanelSize } from '../utils/panelSizes'
import type {
  AppSettings,
  CustomRunCommand,
  EditorSettings,
  EnvironmentSettings,
  FileNode,
  HookConfig,
  HooksSettings,
  SettingsSections,
  ShortcutBinding,
  TerminalCommand,
  TerminalSettings,
  UiSettings,
} from '../ipc/types'

export const AUTO_EXCLUDE_NAMES = [
  'node_modules',
  'dist',
  'build',
  'out',
  'bin',
  'obj',
  'target',
  '.cache',
  '.turbo',
  '.next',
  '.nuxt',
  '.vite',
  '.parcel-cache',
  'coverage',
  '__pycache__',
  '.venv',
  'venv',
  '.idea',
  '.vscode',
]

const defaultEditor = (): EditorSettings => ({
  fontFamily: "Consolas, 'Courier New', monospace",
  fontSize: 14,
  tabSize: 4,
  insertSpaces: true,
  autoSaveInterval: 60,
  autoSaveOnBlur: true,
  largeFileThresholdMb: 5,
})
const defaultUi = (): UiSettings => ({
  theme: 'light',
  language: 'zh-CN',
  sidebarWidth: 260,
  terminalHeight: 240,
  showLineNumbers: true,
  showMinimap: true,
})
const defaultTerminal = (): TerminalSettings => ({
  defaultShell: 'cmd.exe',
  fontFamily: "Consolas, 'Courier New', monospace",
  fontSize: 13,
  scrollback: 5000,
})
const defaultHookConfig = (): HookConfig => ({ enabled: false, mode: 'parallel', scripts: [] })
const defaultHooks = (): HooksSettings => ({ onAppStart: defaultHookConfig(), onOpenFolder: defaultHookConfig() })

function hookConfigFrom(value: Partial<HookConfig> | undefined | null): HookConfig {
  return {
    enabled: value?.enabled ?? false,
    mode: value?.mode ?? 'parallel',
    scripts: value?.scripts ?? [],
  }
}

function hooksFrom(value: Partial<HooksSettings> | undefined | null): HooksSettings {
  if (!value) return defaultHooks()
  return { onAppStart: hookConfigFrom(value.onAppStart), onOpenFolder: hookConfigFrom(value.onOpenFolder) }
}

// Whether the answered value is what was sent: every member the answer holds equals the sent one.
// Members the native side does not keep (the terminal's scrollback) are not in the answer; a
// section it could not decode comes back as it was stored before.
function answerTakes(sent: unknown, answered: unknown): boolean {
  if (Array.isArray(answered)) {
    return Array.isArray(sent) && sent.length === answered.length && answered.every((v, i) => answerTakes(sent[i], v))
  }
  if (answered !== null && typeof answered === 'object') {
    if (sent === null || typeof sent !== 'object' || Array.isArray(sent)) return false
    const given = sent as Record<string, unknown>
    return Object.entries(answered).every(([key, value]) => !(key in given) || answerTakes(given[key], value))
  }
  return sent === answered
}

// The sections of an update that the answered record shows were not taken.
export function skippedSections(sent: SettingsSections, answer: unknown): string[] {
  if (!answer || typeof answer !== 'object') return []
  const record = answer as Record<string, unknown>
  return Object.entries(sent)
    .filter(([name, value]) => value !== undefined && value !== null && name in record)
    .filter(([name, value]) => {
      const answered = record[name]
      // A map of its own keys: an entry that is not in the answer was dropped.
      if (name === 'runCommandsByProject' && answered && typeof answered === 'object') {
        const keys = (o: object) => Object.keys(o).sort().join('\u0000')
        if (keys(value as object) !== keys(answered)) return true
      }
      return !answerTakes(value, answered)
    })
    .map(([name]) => name)
}

export const UPDATE_WAIT_MS = 10_000

const sectionNames = [
  'editor',
  'ui',
  'terminal',
  'shortcuts',
  'skippedVersion',
  'terminalCommands',
  'commandFilterList',
  'hooks',
  'runCommandsByProject',
  'environment',
  'trustedRepositories',
] as const

// The work tree a trusted-repository entry names: the `trust` text of the Git commands (a JSON
// object), or an earlier build's entry, which is the path itself.
export function trustedRepositoryPath(entry: string): string {
  if (!entry.startsWith('{')) return entry
  try {
    const parsed: unknown = JSON.parse(entry)
    const workTree = (parsed as { workTree?: unknown } | null)?.workTree
    return typeof workTree === 'string' ? workTree : entry
  } catch {
    return entry
  }
}

export const useSettingsStore = defineStore('settings', () => {
  const editor = ref<EditorSettings>(defaultEditor())
  const ui = ref<UiSettings>(defaultUi())
  const terminal = ref<TerminalSettings>(defaultTerminal())
  const shortcuts = ref<ShortcutBinding[]>([])
  const excludedPaths = ref<string[]>([])
  const skippedVersion = ref('')
  const updateUrl = ref('')
  const loaded = ref(false)
  const terminalCommands = ref<TerminalCommand[]>([])
  const commandFilterList = ref<string[]>([])
  const hooks = ref<HooksSettings>(defaultHooks())
  const runCommandsByProject = ref<Record<string, CustomRunCommand[]>>({})
  const environment = ref<EnvironmentSettings>({ envVars: [] })
  const trustedRepositories = ref<string[]>([])

  let loading: Promise<void> | null = null

  const members = {
    editor,
    ui,
    terminal,
    shortcuts,
    skippedVersion,
    terminalCommands,
    commandFilterList,
    hooks,
    runCommandsByProject,
    environment,
    trustedRepositories,
  } as const

  function take(data: AppSettings, hooksAsAnswered: boolean) {
    editor.value = data.editor
    ui.value = data.ui
    terminal.value = data.terminal
    shortcuts.value = data.shortcuts ?? []
    terminalCommands.value = data.terminalCommands ?? []
    commandFilterList.value = data.commandFilterList ?? []
    hooks.value = hooksAsAnswered ? (data.hooks ?? defaultHooks()) : hooksFrom(data.hooks)
    runCommandsByProject.value = data.runCommandsByProject ?? {}
    environment.value = data.environment ?? { envVars: [] }
    trustedRepositories.value = data.trustedRepositories ?? []
  }

  async function load() {
    try {
      const answer = await api.settings.get()
      if (answer.ok && answer.data) {
        take(answer.data, false)
        skippedVersion.value = answer.data.skippedVersion ?? ''
        // The saved sizes, where the session has not given the panels theirs already.
        if (!hasOwnPanelSize('sidebar')) setPanelSize('sidebar', ui.value.sidebarWidth)
        if (!hasOwnPanelSize('terminal')) setPanelSize('terminal', ui.value.terminalHeight)
      }
    } catch (error) {
      console.warn('Failed to load settings, using defaults:', error)
    }
    loaded.value = true
    applyTheme(ui.value.theme)
  }

  function init(): Promise<void> {
    return (loading ??= load())
  }

  // A change asked for before the saved record is in must not send the defaults over it.
  function ready(): Promise<void> {
    return loaded.value ? Promise.resolve() : init()
  }

  // One update on the way at a time, in the order asked: a transport with several connections
  // could otherwise deliver two quick saves reversed, and the older one would be what is kept.
  // An update that is never answered holds the later ones for UPDATE_WAIT_MS at most, not forever.
  let lastUpdate: Promise<unknown> | null = null
  function updateInOrder(sections: SettingsSections) {
    const previous =
      lastUpdate && Promise.race([lastUpdate, new Promise((resolve) => setTimeout(resolve, UPDATE_WAIT_MS))])
    const answer = previous ? previous.then(() => api.settings.update(sections)) : api.settings.update(sections)
    const settled = answer.catch(() => undefined)
    lastUpdate = settled
    void settled.then(() => {
      if (lastUpdate === settled) lastUpdate = null
    })
    return answer
  }

  // Sends the sections and answers the names of those the native side did not take; those take
  // back the value it kept, so what the store shows is what is saved.
  async function send(sections: SettingsSections): Promise<string[]> {
    const answer = await updateInOrder(sections)
    if (!answer.ok) return []
    const skipped = skippedSections(sections, answer.data)
    const record = answer.data as unknown as Record<string, unknown>
    for (const name of skipped) {
      if ((sectionNames as readonly string[]).includes(name)) {
        ;(members[name as (typeof sectionNames)[number]] as { value: unknown }).value = record[name]
      }
    }
    if (skipped.length > 0) console.warn('[Settings] sections not taken:', skipped.join(', '))
    return skipped
  }

  async function updateSettings(sections: SettingsSections): Promise<string[]> {
    await ready()
    for (const name of sectionNames) {
      const value = (sections as Record<string, unknown>)[name]
      if (value === undefined || value === null || value === '' || value === false) continue
      ;(members[name] as { value: unknown }).value = value
    }
    return send(sections)
  }

  async function updateSection<K extends 'editor' | 'ui' | 'terminal'>(
    name: K,
    partial: Partial<AppSettings[K]>,
  ): Promise<string[]> {
    await ready()
    const merged = { ...members[name].value, ...partial } as AppSettings[K]
    ;(members[name] as { value: unknown }).value = merged
    return send({ [name]: merged } as SettingsSections)
  }

  const updateEditor = (partial: Partial<EditorSettings>) => updateSection('editor', partial)
  const updateUi = (partial: Partial<UiSettings>) => updateSection('ui', partial)
  const updateTerminal = (partial: Partial<TerminalSettings>) => updateSection('terminal', partial)

  async function updateHooks(value: HooksSettings): Promise<string[]> {
    await ready()
    hooks.value = { ...value }
    return send({ hooks: hooks.value })
  }

  const updateEnvironment = (value: EnvironmentSettings) => updateSettings({ environment: value })

  // Each entry is the `trust` text the Git commands gave for the repository; one of an earlier
  // build (its path alone, which trusts nothing now) is replaced when that repository is trusted.
  async function trustRepository(entry: string): Promise<string[]> {
    await ready()
    if (trustedRepositories.value.includes(entry)) return []
    const path = trustedRepositoryPath(entry)
    trustedRepositories.value = [...trustedRepositories.value.filter((e) => e !== path), entry]
    return send({ trustedRepositories: trustedRepositories.value })
  }

  async function untrustRepository(path: string): Promise<string[]> {
    await ready()
    trustedRepositories.value = trustedRepositories.value.filter((p) => p !== path)
    return send({ trustedRepositories: trustedRepositories.value })
  }

  async function reset() {
    const answer = await api.settings.reset()
    if (answer.ok && answer.data) take(answer.data, true)
  }

  function addExcludedPath(path: string) {
    if (!isExcludedItself(path)) excludedPaths.value.push(path)
  }

  function removeExcludedPath(path: string) {
    excludedPaths.value = excludedPaths.value.filter((p) => !samePath(p, path))
  }

  // Excluded, itself or as part of an excluded folder (whole path segments: /w/src is not /w/srcx).
  function isPathExcluded(path: string): boolean {
    return excludedPaths.value.some((p) => isWithinPath(path, p))
  }

  // Listed itself, so that removing it ends its exclusion.
  function isExcludedItself(path: string): boolean {
    return excludedPaths.value.some((p) => samePath(p, path))
  }

  async function autoExcludeByProjectType(_root: string, entries: FileNode[]) {
    const secondLevel: FileNode[] = []
    for (const entry of entries) {
      if (!entry.is_dir) continue
      if (AUTO_EXCLUDE_NAMES.includes(entry.name)) addExcludedPath(entry.path)
      else secondLevel.push(entry)
    }
    if (secondLevel.length === 0) return
    try {
      const listings = await Promise.all(secondLevel.map((folder) => api.fs.readDir(folder.path, 1)))
      for (const listing of listings) {
        if (!listing.ok || !listing.data) continue
        for (const child of listing.data)
          if (child.is_dir && AUTO_EXCLUDE_NAMES.includes(child.name)) addExcludedPath(child.path)
      }
    } catch (error) {
      console.warn('[Settings] autoExclude second-level scan failed:', error)
    }
  }

  function setSkippedVersion(version: string) {
    skippedVersion.value = version
    void updateInOrder({ skippedVersion: version }).catch(() => undefined)
  }

  function applyTheme(name: string) {
    const root = document.documentElement
    const dark = name === 'dark'
    root.classList.toggle('dark', dark)
    root.setAttribute('data-theme', dark ? 'dark' : 'light')
  }

  return {
    editor,
    ui,
    terminal,
    shortcuts,
    excludedPaths,
    skippedVersion,
    updateUrl,
    loaded,
    terminalCommands,
    commandFilterList,
    hooks,
    runCommandsByProject,
    environment,
    trustedRepositories,
    init,
    updateSettings,
    updateEditor,
    updateUi,
    updateTerminal,
    updateHooks,
    updateEnvironment,
    trustRepository,
    untrustRepository,
    reset,
    addExcludedPath,
    removeExcludedPath,
    isPathExcluded,
    isExcludedItself,
    autoExcludeByProjectType,
    setSkippedVersion,
    applyTheme,
  }
})
