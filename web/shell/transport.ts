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

// A listener may return a promise: an event the host asks an answer for is answered once every
// listener's promise has settled.
export type EventCallback = (payload: unknown) => unknown

// The host's request for an answer that comes with such an event: its id, and the moment (ms
// since the epoch) after which the host no longer waits, and the event is left alone.
export interface AnswerRequest {
  id: number
  by: number
}

// The page's answers: {taken} when it has the event (false: nothing listens), then {ok, error}.
export const ANSWER_EVENT = 'velto:answer'
// The test host's frame for an event to answer.
const ANSWERED_FRAME = 'velto:answered'
type Answer = { taken: boolean } | { ok: true } | { ok: false; error: string }
type SendAnswer = (request: AnswerRequest, answer: Answer) => void

function answerRequest(text: unknown): AnswerRequest | null {
  try {
    const request = (typeof text === 'string' ? JSON.parse(text) : text) as AnswerRequest
    return request && typeof request.id === 'number' && typeof request.by === 'number' ? request : null
  } catch {
    return null
  }
}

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
  dispatch?: (name: string, payloadJson: string, answerJson?: string) => void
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
  // Events to answer that came before anything listened to them (a page still starting): they
  // go to the first listener, or are answered as not taken once their asker stops waiting.
  private readonly early = new Map<string, { payload: unknown; request: AnswerRequest }[]>()

  constructor(private readonly sendAnswer: SendAnswer = () => {}) {}

  add(name: string, callback: EventCallback): boolean {
    let set = this.byName.get(name)
    const first = !set
    if (!set) {
      set = new Set()
      this.byName.set(name, set)
    }
    set.add(callback)
    const early = this.early.get(name)
    if (early) {
      this.early.delete(name)
      queueMicrotask(() => {
        for (const { payload, request } of early) this.emit(name, payload, request)
      })
    }
    return first
  }

  private keep(name: string, payload: unknown, request: AnswerRequest) {
    const list = this.early.get(name) ?? []
    list.push({ payload, request })
    this.early.set(name, list)
    setTimeout(
      () => {
        const left = this.early.get(name)
        const at = left?.findIndex((e) => e.request === request) ?? -1
        if (!left || at < 0) return
        left.splice(at, 1)
        if (left.length === 0) this.early.delete(name)
        this.sendAnswer(request, { taken: false })
      },
      Math.max(0, request.by - Date.now()),
    )
  }

  remove(name: string, callback: EventCallback): boolean {
    const set = this.byName.get(name)
    if (!set) return false
    set.delete(callback)
    if (set.size > 0) return false
    this.byName.delete(name)
    return true
  }

  emit(name: string, payload: unknown, request: AnswerRequest | null = null): void {
    // Too late: the host has answered its asker that the page did not take it.
    if (request && Date.now() > request.by) {
      console.warn(`[Shell] ${name} came after its asker gave up; left alone`)
      return
    }
    const set = this.byName.get(name)
    if (!set) {
      if (request) this.keep(name, payload, request)
      return
    }
    if (request) this.sendAnswer(request, { taken: true })
    const results: unknown[] = []
    for (const callback of [...set]) {
      try {
        results.push(callback(payload))
      } catch (error) {
        console.error(`[Shell] listener of ${name} failed:`, error)
        results.push(Promise.reject(error))
      }
    }
    if (!request) return
    void Promise.allSettled(results).then((settled) => {
      const failed = settled.find((r): r is PromiseRejectedResult => r.status === 'rejected')
      this.sendAnswer(request, failed ? { ok: false, error: rejectionText(failed.reason) } : { ok: true })
    })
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
  if (value === null || typeof value !== 'object')
    return typeof value === 'function' || typeof value === 'symbol' ? undefined : value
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

function answering(call: Transport['call']): SendAnswer {
  return (request, answer) => {
    call('plugin:event|emit', { event: ANSWER_EVENT, payload: { answer: request.id, ...answer } }).catch((error) =>
      console.warn('[Shell] the host did not take an answer:', error),
    )
  }
}

export function createDesktopTransport(win: Window = window): Transport {
  const handler = win.webkit!.messageHandlers!.velto!
  const bridge: DesktopBridge = win.__VELTO_IPC__ ?? (win.__VELTO_IPC__ = {})
  const call: Transport['call'] = async (cmd, payload) => {
    let reply: DesktopReply
    try {
      reply = await handler.postMessage({ token: win.__VELTO_IPC__?.token, cmd, payload: plainData(payload ?? {}) })
    } catch (error) {
      throw rejectionText(error)
    }
    if (!reply || !reply.ok) throw reply?.error ?? `Command ${cmd} failed`
    return parseJson(reply.body ?? '')
  }
  const callbacks = new CallbackTable(answering(call))
  bridge.dispatch = (name, payloadJson, answerJson) => {
    let payload: unknown
    try {
      payload = typeof payloadJson === 'string' ? parseJson(payloadJson) : payloadJson
    } catch {
      console.error(`[Shell] event ${name} carried a payload that is not JSON`)
      return
    }
    callbacks.emit(name, payload, answerJson === undefined ? null : answerRequest(answerJson))
  }
  return {
    kind: 'desktop',
    call,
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
  const call: Transport['call'] = async (cmd, payload) => {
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
  }
  const callbacks = new CallbackTable(answering(call))
  const forwarders = new Map<string, (event: MessageEvent) => void>()
  let source: EventSource | null = null
  let ready: Promise<void> = Promise.resolve()

  function eventSource(): EventSource {
    if (source) return source
    source = new EventSource(`${base}/__velto/events`)
    // An event to answer comes as a frame of its own: {event, payload, answer}.
    source.addEventListener(ANSWERED_FRAME, ((frame: MessageEvent) => {
      try {
        const { event, payload, answer } = JSON.parse(String(frame.data)) as {
          event: string
          payload: unknown
          answer: unknown
        }
        callbacks.emit(event, payload, answerRequest(answer))
      } catch {
        console.error('[Shell] an event to answer was not JSON')
      }
    }) as EventListener)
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
    call,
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
