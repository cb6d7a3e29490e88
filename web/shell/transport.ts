// How the page reaches its host. Chosen once, when the module loads.
//
// Desktop host contract (WebKit script message handler "velto"):
//   window.webkit.messageHandlers.velto.postMessage({ token, cmd, payload })
//     token    window.__VELTO_IPC__.token, injected by the host into the top frame only
//     cmd      the command name, or a plugin key such as "plugin:window|minimize"
//     payload  the argument object ({ args: {...} }, { message } for ping, {} for none)
//   resolves to { ok: true, body: "<answer as JSON text>" } or { ok: false, error: "<rejection text>" }.
//   Events: the host calls window.__VELTO_IPC__.dispatch(name, payloadJson), payloadJson being the
//   event's payload as JSON text (a string). The page installs dispatch; the host only creates
//   window.__VELTO_IPC__ = { token } (a plain, writable object) before the page loads.
//   Window events the host emits through the same road: "window:resized" ({ width, height }),
//   "window:focus-changed" (true when the window gains focus, false when it loses it) and
//   "window:frame-key" ({ key, code, ctrlKey, shiftKey, altKey, metaKey }: a possible shortcut
//   pressed in a frame of the page).
//   Local files: asset://localhost/ + encodeURIComponent(path).
//
// Test host (loopback HTTP, same origin as the page; the session cookie authorises every request):
//   POST /__velto/ipc/<encodeURIComponent(cmd)> with the payload as JSON (Content-Type application/json,
//   which the host requires of a post without the Bearer header): 200 answer JSON, 400 rejection text.
//   GET /__velto/events: server-sent events, one "event: <name>" frame per native event.
//   Local files: /__velto/asset/ + encodeURIComponent(path).

export type EventCallback = (payload: unknown) => void

export interface Transport {
  readonly kind: 'desktop' | 'http'
  call(cmd: string, payload: unknown): Promise<unknown>
  // Starts delivering events of this name to the callback; resolves once the channel is ready.
  subscribe(name: string, callback: EventCallback): Promise<void>
  unsubscribe(name: string, callback: EventCallback): void
  fileUrl(path: string): string
}

interface DesktopReply {
  ok: boolean
  body?: string
  error?: string
}

interface DesktopBridge {
  token?: string
  dispatch?: (name: string, payloadJson: string) => void
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { velto?: { postMessage(message: unknown): Promise<DesktopReply> } } }
    __VELTO_IPC__?: DesktopBridge
  }
}

// Name → callbacks; shared by both transports so each native event fans out on the page.
class CallbackTable {
  private readonly byName = new Map<string, Set<EventCallback>>()

  add(name: string, callback: EventCallback): boolean {
    let set = this.byName.get(name)
    const first = !set
    if (!set) {
      set = new Set()
      this.byName.set(name, set)
    }
    set.add(callback)
    return first
  }

  remove(name: string, callback: EventCallback): boolean {
    const set = this.byName.get(name)
    if (!set) return false
    set.delete(callback)
    if (set.size > 0) return false
    this.byName.delete(name)
    return true
  }

  emit(name: string, payload: unknown): void {
    const set = this.byName.get(name)
    if (!set) return
    for (const callback of [...set]) {
      try {
        callback(payload)
      } catch (error) {
        console.error(`[Shell] listener of ${name} failed:`, error)
      }
    }
  }
}

function parseJson(text: string): unknown {
  return text === '' ? null : JSON.parse(text)
}

function rejectionText(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

// WebKit's message handler never answers a message that holds a proxy (a reactive store value,
// say): it can neither send it nor say that it cannot. So the payload goes as the plain data JSON
// would carry; strings and byte buffers are passed on as they are, not copied.
function plainData(value: unknown): unknown {
  if (value === null || typeof value !== 'object') return typeof value === 'function' || typeof value === 'symbol' ? undefined : value
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return value
  const toJson = (value as { toJSON?: unknown }).toJSON
  if (typeof toJson === 'function') return plainData(toJson.call(value))
  if (Array.isArray(value)) return value.map((item) => plainData(item) ?? null)
  const out: Record<string, unknown> = {}
  for (const [key, member] of Object.entries(value)) {
    const plain = plainData(member)
    if (plain !== undefined) out[key] = plain
  }
  return out
}

export function createDesktopTransport(win: Window = window): Transport {
  const handler = win.webkit!.messageHandlers!.velto!
  const bridge: DesktopBridge = win.__VELTO_IPC__ ?? (win.__VELTO_IPC__ = {})
  const callbacks = new CallbackTable()
  bridge.dispatch = (name, payloadJson) => {
    let payload: unknown
    try {
      payload = typeof payloadJson === 'string' ? parseJson(payloadJson) : payloadJson
    } catch {
      console.error(`[Shell] event ${name} carried a payload that is not JSON`)
      return
    }
    callbacks.emit(name, payload)
  }
  return {
    kind: 'desktop',
    async call(cmd, payload) {
      let reply: DesktopReply
      try {
        reply = await handler.postMessage({ token: win.__VELTO_IPC__?.token, cmd, payload: plainData(payload ?? {}) })
      } catch (error) {
        throw rejectionText(error)
      }
      if (!reply || !reply.ok) throw reply?.error ?? `Command ${cmd} failed`
      return parseJson(reply.body ?? '')
    },
    async subscribe(name, callback) {
      callbacks.add(name, callback)
    },
    unsubscribe(name, callback) {
      callbacks.remove(name, callback)
    },
    fileUrl: (path) => `asset://localhost/${encodeURIComponent(path)}`,
  }
}

export function createHttpTransport(base = ''): Transport {
  const callbacks = new CallbackTable()
  const forwarders = new Map<string, (event: MessageEvent) => void>()
  let source: EventSource | null = null
  let ready: Promise<void> = Promise.resolve()

  function eventSource(): EventSource {
    if (source) return source
    source = new EventSource(`${base}/__velto/events`)
    const opened = source
    // An error before the stream opens must not hold listen() forever; EventSource retries itself.
    ready = new Promise((resolve) => {
      opened.addEventListener('open', () => resolve(), { once: true })
      opened.addEventListener('error', () => resolve(), { once: true })
    })
    return source
  }

  return {
    kind: 'http',
    async call(cmd, payload) {
      let response: Response
      try {
        response = await fetch(`${base}/__velto/ipc/${encodeURIComponent(cmd)}`, {
          method: 'POST',
          body: JSON.stringify(payload ?? {}),
          headers: { 'Content-Type': 'application/json' },
        })
      } catch (error) {
        throw rejectionText(error)
      }
      const text = await response.text()
      if (response.status !== 200) throw text
      return parseJson(text)
    },
    async subscribe(name, callback) {
      const es = eventSource()
      if (callbacks.add(name, callback)) {
        // EventSource hands a named frame only to listeners of that name.
        const forward = (event: MessageEvent) => {
          let payload: unknown
          try {
            payload = parseJson(String(event.data))
          } catch {
            console.error(`[Shell] event ${name} carried a payload that is not JSON`)
            return
          }
          callbacks.emit(name, payload)
        }
        forwarders.set(name, forward)
        es.addEventListener(name, forward as EventListener)
      }
      await ready
    },
    unsubscribe(name, callback) {
      if (!callbacks.remove(name, callback)) return
      const forward = forwarders.get(name)
      forwarders.delete(name)
      if (forward && source) source.removeEventListener(name, forward as EventListener)
    },
    fileUrl: (path) => `${base}/__velto/asset/${encodeURIComponent(path)}`,
  }
}

export function chooseTransport(win: Window = window): Transport {
  return win.webkit?.messageHandlers?.velto ? createDesktopTransport(win) : createHttpTransport()
}
