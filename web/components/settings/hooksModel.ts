// The hooks section's working copies of the two triggers, how they are saved, and what a run or
// an import answers with.
import { reactive, toRaw } from 'vue'
import type { HookConfig, HookScript, HooksSettings } from '../../ipc/types'
import { commandErrorText } from '../../utils/commandError'

export type HookTrigger = 'appStart' | 'openFolder'

export const HOOK_TRIGGERS: ReadonlyArray<{ trigger: HookTrigger; title: string; description: string }> = [
  { trigger: 'appStart', title: 'settings.hooksOnAppStart', description: 'settings.hooksOnAppStartDesc' },
  { trigger: 'openFolder', title: 'settings.hooksOnOpenFolder', description: 'settings.hooksOnOpenFolderDesc' },
]

export const HOOK_MODES: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'parallel', label: 'settings.hooksModeParallel' },
  { value: 'sequential', label: 'settings.hooksModeSequential' },
  { value: 'sequentialNoStop', label: 'settings.hooksModeSequentialNoStop' },
]

export const HOOK_DOC_ITEMS: ReadonlyArray<{ signature: string; text: string }> = [
  { signature: 'shell(command, cwd)', text: 'settings.hooksDocShell' },
  { signature: 'log(level, message)', text: 'settings.hooksDocLog' },
  { signature: 'is_git_repo(path)', text: 'settings.hooksDocIsGitRepo' },
  { signature: 'play_sound(file)', text: 'settings.hooksDocPlaySound' },
]

export const PREVIEW_LENGTH = 80

export interface HooksSectionState {
  appStart: HookConfig
  openFolder: HookConfig
  view: 'list' | 'detail'
  editedTrigger: HookTrigger
  editedScriptId: string
  running: boolean
  resultText: string
  resultOk: boolean
  // The store's hooks value the copies were last built from.
  builtFrom: object | null
}

const statesByOpening = new WeakMap<object, HooksSectionState>()

// One state per opening of the settings page (its tab record); without one, a state of its own.
export function sectionStateFor(opening: object | null): HooksSectionState {
  const key = opening ? toRaw(opening) : null
  const known = key ? statesByOpening.get(key) : undefined
  if (known) return known
  const state = reactive<HooksSectionState>({
    appStart: copyConfig(null),
    openFolder: copyConfig(null),
    view: 'list',
    editedTrigger: 'appStart',
    editedScriptId: '',
    running: false,
    resultText: '',
    resultOk: false,
    builtFrom: null,
  }) as HooksSectionState
  if (key) statesByOpening.set(key, state)
  return state
}

export const SCRIPT_FILE_FILTERS = [
  { name: 'Rhai Script', extensions: ['rhai', 'txt', 'js', 'ts'] },
  { name: 'All Files', extensions: ['*'] },
]

// A trigger's copy with the defaults filled in; scripts are copied so edits stay off the store.
export function copyConfig(config: Partial<HookConfig> | null | undefined): HookConfig {
  return {
    enabled: config?.enabled ?? false,
    mode: config?.mode ?? 'parallel',
    scripts: (config?.scripts ?? []).map((script) => ({ ...script })),
  }
}

export function hooksToSave(appStart: HookConfig, openFolder: HookConfig): HooksSettings {
  const saved = (config: HookConfig): HookConfig => ({
    enabled: config.enabled,
    mode: config.mode,
    scripts: config.scripts.map((script) => ({ ...script })),
  })
  return { onAppStart: saved(appStart), onOpenFolder: saved(openFolder) }
}

export function newScript(id: string): HookScript {
  return { id, name: '', enabled: true, script: '' }
}

export function withoutScript(scripts: readonly HookScript[], id: string): HookScript[] {
  return scripts.filter((script) => script.id !== id)
}

export function scriptPreview(script: Pick<HookScript, 'script'>): string {
  return script.script.slice(0, PREVIEW_LENGTH)
}

// Start-up scripts get their data folder from the native side; the page sends nothing for them.
export function runContext(trigger: HookTrigger, workspacePath: string): Record<string, string> {
  return trigger === 'openFolder' && workspacePath ? { workspace_path: workspacePath } : {}
}

export interface RunOutcome {
  text: string
  ok: boolean
}

export function runOutcome(
  answer: { ok: boolean; data?: unknown; error?: { message?: string } },
  okText: string,
): RunOutcome {
  if (answer.ok) {
    const output = answer.data === undefined || answer.data === null ? '' : String(answer.data)
    return { text: output || okText, ok: true }
  }
  return { text: commandErrorText(answer.error) || 'error', ok: false }
}

// The picker answers a path, an object holding one, or null when nothing was chosen.
export function pickedPath(answer: unknown): string | null {
  if (typeof answer === 'string') return answer || null
  if (answer && typeof answer === 'object' && typeof (answer as { path?: unknown }).path === 'string') {
    return (answer as { path: string }).path || null
  }
  return null
}

export const SCRIPT_PLACEHOLDER = [
  '// Rhai script',
  '// Vars: workspace_path (on_open_folder only), app_data_dir',
  '// Functions: shell(cmd, cwd), log(level, msg), is_git_repo(path)',
  'if is_git_repo(workspace_path) {',
  '    let r = shell("git pull", workspace_path);',
  '    log("info", "git pull: " + r.stdout);',
  '}',
].join('\n')

export function gitPullExample(title: string): string {
  return [
    `// ${title}`,
    '// workspace_path: 当前打开的文件夹路径',
    'if is_git_repo(workspace_path) {',
    '    let result = shell("git pull", workspace_path);',
    '    if result.code == 0 {',
    '        log("info", "git pull ok: " + result.stdout);',
    '    } else {',
    '        log("warn", "git pull failed: " + result.stderr);',
    '    }',
    '} else {',
    '    log("info", "not a git repo, skip");',
    '}',
  ].join('\n')
}

export function playSoundExample(title: string): string {
  return [
    `// ${title}`,
    '// on_app_start: 应用启动时播放音频',
    '// play_sound 支持以下用法:',
    '//   1. 内置音频，直接写文件名: play_sound("hello.mp3")',
    '//   2. 完整路径: play_sound("/home/me/Music/my.mp3")',
    '//   3. 用户音频: 放到数据目录的 voice 目录 (app_data_dir + "/voice"，通常是 ~/.local/share/Velto/voice) 下，按文件名调用: play_sound("my.mp3")',
    '// 异步播放，不阻塞后续脚本执行',
    'let ok = play_sound("hello.mp3");',
    'if ok {',
    '    log("info", "启动音频播放成功");',
    '} else {',
    '    log("warn", "启动音频播放失败");',
    '}',
  ].join('\n')
}

export function startupLogExample(): string {
  return [
    '// on_app_start 示例',
    '// app_data_dir: Velto 应用数据目录',
    'log("info", "Velto starting, app_data_dir=" + app_data_dir);',
    '// 如需在启动时执行其他命令，可使用 shell(cmd, cwd)，命令由 sh 执行:',
    '// let r = shell("echo hello", app_data_dir);',
    '// log("info", r.stdout);',
  ].join('\n')
}
