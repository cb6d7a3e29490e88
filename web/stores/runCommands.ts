// The run commands of the open workspace: per-project buttons that run a command in a terminal.
// Stored per workspace path in the settings record, newest first.
import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import type { CustomRunCommand, EnvironmentVariable } from '../ipc/types'
import { useEditorStore } from './editor'
import { useSettingsStore } from './settings'
import { settingsLoaded } from './terminalCommands'

export interface RunCommand {
  id: string
  title: string
  command: string
  cwd?: string
}

export interface RunCommandDetail {
  command: string
  cwd: string
  title: string
  env: Record<string, string>
}

export function newRunCommandId(now = Date.now(), random = Math.random()): string {
  return `run:${now}:${random.toString(36).slice(2, 8)}`
}

// Only rows with both a key and a value: an empty value leaves the system's variable of that name.
export function runEnvironment(rows: readonly EnvironmentVariable[]): Record<string, string> {
  const env: Record<string, string> = {}
  for (const row of rows) {
    const key = row.key.trim()
    const value = row.value.trim()
    if (key && value) env[key] = value
  }
  return env
}

// A folder typed as a relative path means one inside the workspace, not inside the program's own folder.
export function runFolder(cwd: string | undefined, workspace: string): string {
  const folder = cwd?.trim() ?? ''
  if (!folder) return workspace
  if (!workspace || /^([\\/]|[A-Za-z]:[\\/])/.test(folder)) return folder
  const sep = workspace.includes('\\') ? '\\' : '/'
  return `${workspace.replace(/[\\/]+$/, '')}${sep}${folder}`
}

function recordOf(id: string, title: string, command: string, cwd: string): RunCommand {
  const folder = cwd.trim()
  return folder
    ? { id, title: title.trim(), command: command.trim(), cwd: folder }
    : { id, title: title.trim(), command: command.trim() }
}

function copyOf(saved: CustomRunCommand): RunCommand {
  return saved.cwd
    ? { id: saved.id, title: saved.title, command: saved.command, cwd: saved.cwd }
    : { id: saved.id, title: saved.title, command: saved.command }
}

export const useRunCommandsStore = defineStore('runCommands', () => {
  const settings = useSettingsStore()
  const editor = useEditorStore()
  const commands = ref<RunCommand[]>([])
  const projectKey = ref('')

  async function loadForProject(path: string) {
    await settingsLoaded()
    projectKey.value = path
    if (!path) {
      commands.value = []
      return
    }
    commands.value = (settings.runCommandsByProject?.[path] ?? []).map(copyOf)
  }

  async function saveToSettings() {
    const workspace = editor.workspacePath
    if (!workspace) return
    const byProject: Record<string, CustomRunCommand[]> = { ...settings.runCommandsByProject }
    byProject[workspace] = commands.value.map((c) => ({
      id: c.id,
      title: c.title,
      command: c.command,
      cwd: c.cwd ?? null,
    }))
    await settings.updateSettings({ runCommandsByProject: byProject })
  }

  async function add(title: string, command: string, cwd: string): Promise<RunCommand> {
    const record = recordOf(newRunCommandId(), title, command, cwd)
    commands.value.unshift(record)
    await saveToSettings()
    return record
  }

  async function update(id: string, title: string, command: string, cwd: string) {
    const index = commands.value.findIndex((c) => c.id === id)
    if (index < 0) return
    commands.value[index] = recordOf(id, title, command, cwd)
    await saveToSettings()
  }

  async function remove(id: string) {
    commands.value = commands.value.filter((c) => c.id !== id)
    await saveToSettings()
  }

  function run(record: RunCommand) {
    const detail: RunCommandDetail = {
      command: record.command,
      cwd: runFolder(record.cwd, editor.workspacePath),
      title: record.title,
      env: runEnvironment(settings.environment?.envVars ?? []),
    }
    window.dispatchEvent(new CustomEvent('velto:run-command', { detail }))
  }

  watch(
    () => editor.workspacePath,
    (path) => {
      if (!path) {
        commands.value = []
        projectKey.value = ''
        return
      }
      void loadForProject(path)
    },
    { immediate: true },
  )

  return { commands, projectKey, loadForProject, saveToSettings, add, update, remove, run }
})
