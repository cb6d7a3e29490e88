// The tree's unit tests run against a small disk behind the command channel: entries by path
// (compared exactly, as on Linux), every command the tree sends, and the events it listens to.
import { computed } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import type { FileNode } from '../../ipc/types'
import { useFakeTransport } from '../../shell/transport.testing'
import { useEditorStore } from '../../stores/editor'
import type { TreeContext } from './treeContext'

type Args = Record<string, unknown>
type Answer = unknown

export interface FakeDisk {
  // path → is a folder
  entries: Map<string, boolean>
  // Texts of files; any other file reads as empty.
  files: Map<string, string>
  calls: Array<{ cmd: string; args: Args }>
  // Replaces the disk's own answer to a command.
  answer: (cmd: string, reply: (args: Args) => Answer | Promise<Answer>) => void
  // Delivers a native event to what the tree subscribed.
  emit: (event: string, payload: unknown) => void
  // The commands sent so far, as "cmd arg arg…" with the path arguments.
  sent: (...cmds: string[]) => string[]
}

const nameOf = (path: string) => path.split('/').pop() as string
const parentOf = (path: string) => path.slice(0, path.lastIndexOf('/'))
const missing = { ok: false, error: { code: 'NOT_FOUND', message: 'missing' } }
const exists = { ok: false, error: { code: 'ALREADY_EXISTS', message: 'exists' } }

// Folders end with "/" in `paths`; their parents are made as needed.
export function useFakeDisk(paths: string[]): FakeDisk {
  const entries = new Map<string, boolean>()
  const files = new Map<string, string>()
  const add = (path: string, isDir: boolean) => {
    for (let up = parentOf(path); up && !entries.has(up); up = parentOf(up)) entries.set(up, true)
    entries.set(path, isDir)
  }
  for (const p of paths) add(p.replace(/\/$/, ''), p.endsWith('/'))
  const node = (path: string): FileNode => ({
    name: nameOf(path),
    path,
    is_dir: entries.get(path) as boolean,
    ...(entries.get(path) ? { children: null } : {}),
  })
  const below = (path: string) => [...entries.keys()].filter((p) => p === path || p.startsWith(`${path}/`))
  const moveTree = (from: string, to: string, keep: boolean) => {
    for (const p of below(from)) {
      const isDir = entries.get(p) as boolean
      if (!keep) entries.delete(p)
      entries.set(to + p.slice(from.length), isDir)
    }
  }

  const disk: Record<string, (a: Args) => Answer> = {
    read_dir: (a) => {
      const path = a.path as string
      if (!entries.get(path)) return missing
      const children = [...entries.keys()].filter((p) => parentOf(p) === path).sort()
      return { ok: true, data: children.map(node) }
    },
    get_file_info: (a) => (entries.has(a.path as string) ? { ok: true, data: node(a.path as string) } : missing),
    read_file: (a) => {
      const path = a.path as string
      const text = files.get(path) ?? (entries.get(path) === false ? '' : undefined)
      return text === undefined ? missing : { ok: true, data: { content: text, encoding: 'utf-8', line_count: 1 } }
    },
    create_file: (a) => {
      const path = a.path as string
      if (entries.has(path)) return exists
      if (!entries.get(parentOf(path))) return missing
      add(path, a.is_dir as boolean)
      return { ok: true, data: null }
    },
    rename_path: (a) => {
      const [from, to] = [a.oldPath as string, a.newPath as string]
      if (!entries.has(from)) return missing
      if (entries.has(to)) return exists
      moveTree(from, to, false)
      return { ok: true, data: null }
    },
    delete_path: (a) => {
      const path = a.path as string
      if (!entries.has(path)) return missing
      for (const p of below(path)) entries.delete(p)
      return { ok: true, data: null }
    },
    // Into a folder under the source's own name, else to the path given.
    copy_path: (a) => {
      const [src, dest] = [a.src as string, a.dest as string]
      if (!entries.has(src)) return missing
      const to = entries.get(dest) ? `${dest}/${nameOf(src)}` : dest
      if (entries.has(to)) return exists
      moveTree(src, to, true)
      return { ok: true, data: null }
    },
  }

  const overrides = new Map<string, (a: Args) => Answer | Promise<Answer>>()
  const listeners = new Map<string, (payload: unknown) => void>()
  const calls: FakeDisk['calls'] = []
  const transport = useFakeTransport(async (cmd, payload) => {
    const args = ((payload as { args?: Args }).args ?? payload ?? {}) as Args
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) })
    const reply = overrides.get(cmd) ?? disk[cmd]
    return reply ? reply(args) : { ok: true, data: null }
  })
  transport.subscribe = async (event, callback) => {
    listeners.set(event, callback)
  }
  transport.unsubscribe = (event) => {
    listeners.delete(event)
  }

  return {
    entries,
    files,
    calls,
    answer: (cmd, reply) => overrides.set(cmd, reply),
    emit: (event, payload) => listeners.get(event)?.(payload),
    sent: (...cmds) =>
      calls
        .filter((c) => cmds.includes(c.cmd))
        .map((c) => [c.cmd, ...Object.values(c.args).filter((v) => typeof v === 'string')].join(' ')),
  }
}

// A fresh editor store on the workspace, with texts shown as their keys and alerts collected.
export function useTestTree(workspace: string): TreeContext & { alerts: string[] } {
  setActivePinia(createPinia())
  const editor = useEditorStore()
  editor.workspacePath = workspace
  const alerts: string[] = []
  return {
    editor,
    workspace: computed(() => editor.workspacePath),
    t: (key, named) => (named ? `${key} ${JSON.stringify(named)}` : key),
    alert: (text) => alerts.push(text),
    alerts,
  }
}
