// invoke / listen / convertFileSrc over the transport picked at load.
import { chooseTransport, type Transport } from './transport'

let transport: Transport | null = null

function current(): Transport {
  return (transport ??= chooseTransport())
}

// For tests and tools that bring their own transport.
export function useTransport(next: Transport | null): void {
  transport = next
}

export function transportKind(): Transport['kind'] {
  return current().kind
}

// Resolves with the host's answer; rejects with the host's rejection text (a string).
export function invoke<T = unknown>(cmd: string, payload: Record<string, unknown> = {}): Promise<T> {
  return current().call(cmd, payload) as Promise<T>
}

export interface ShellEvent<T> {
  event: string
  id: number
  payload: T
}

// A handler of an event the host asks an answer for may return a promise: the answer waits for
// it (a rejection is the answer's error).
export type EventHandler<T> = (event: ShellEvent<T>) => unknown
export type UnlistenFn = () => void

// Subscribes to a native event; resolves once events of that name can arrive.
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const t = current()
  const eventId = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' } })
  const callback = (payload: unknown) => handler({ event, id: eventId, payload: payload as T })
  await t.subscribe(event, callback)
  let done = false
  return () => {
    if (done) return
    done = true
    t.unsubscribe(event, callback)
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {})
  }
}

export function convertFileSrc(path: string): string {
  return current().fileUrl(path)
}
