// Copies the web view's console lines into the UI log; info and debug stay in the console only.
import type { LogEntry } from './ipc/types'

type Level = 'log' | 'warn' | 'error'
const LEVELS: Record<Level, string> = { log: 'INFO', warn: 'WARN', error: 'ERROR' }

function argumentText(value: unknown): string {
  if (typeof value === 'string') return value
  try {
    return JSON.stringify(value) ?? ''
  } catch {
    // A cyclic value has no JSON text.
    return String(value)
  }
}

export function consoleMessage(args: unknown[]): string {
  return args.map(argumentText).join(' ')
}

let installed = false

export function installConsoleCapture(add: (entry: LogEntry) => void, target: Console = console): void {
  if (installed && target === console) return
  if (target === console) installed = true
  for (const name of Object.keys(LEVELS) as Level[]) {
    const original = target[name].bind(target)
    target[name] = (...args: unknown[]) => {
      original(...args)
      try {
        const now = Date.now()
        add({ id: now, timestamp: now, level: LEVELS[name], source: 'frontend', message: consoleMessage(args) })
      } catch {
        /* the console call itself must not fail */
      }
    }
  }
}
