// The Markdown preview's two workers, shared by every preview, and how a preview talks to them.
// Apart from the preview's code so that opening a Markdown file can start them while the view's
// code is still on its way: a worker's start and its first loads wait on the page's thread.
import type { ColourAnswer, ColourRequest } from './codeColours'

// Work answered by a worker, or on the page when none can be started or it fails; the last
// request is sent again to whichever takes over.
type Server<Q, A> = (reply: (answer: A) => void) => (request: Q) => void

export interface Port<Q> {
  post(request: Q): void
  // To the worker only, if there is one, and never sent again: a hint, not a request.
  hint(request: Q): void
  close(): void
}

// What connect needs of a worker.
export interface WorkerLike {
  postMessage(message: unknown): void
  terminate(): void
  onmessage: ((event: MessageEvent) => void) | null
  onerror: ((event: ErrorEvent) => void) | null
}

export function connect<Q, A>(
  start: (() => WorkerLike) | null,
  inPage: () => Promise<Server<Q, A>>,
  answer: (answer: A) => void,
): Port<Q> {
  let worker: WorkerLike | null = null
  let local: Promise<(request: Q) => void> | null = null
  let last: Q | null = null
  let closed = false
  const deliver = (reply: A) => {
    if (!closed) answer(reply)
  }
  const onPage = (request: Q) => {
    local ??= inPage().then((server) => server(deliver))
    void local.then((serve) => setTimeout(() => !closed && serve(request)))
  }
  const fallBack = () => {
    worker?.terminate()
    worker = null
    if (last !== null) onPage(last)
  }
  try {
    worker = start?.() ?? null
  } catch {
    worker = null
  }
  if (worker) {
    worker.onmessage = (event: MessageEvent<A>) => deliver(event.data)
    worker.onerror = (event) => {
      event.preventDefault()
      fallBack()
    }
  }
  return {
    post(request) {
      last = request
      if (worker) worker.postMessage(request)
      else onPage(request)
    },
    hint(request) {
      worker?.postMessage(request)
    },
    close() {
      closed = true
      worker?.terminate()
      worker = null
      // The server on the page and the last request hold the text: neither outlives the port.
      local = null
      last = null
    },
  }
}

// The colouring worker is shared: its grammars take a while to build and hold no one's state.
// Each preview hears the answers to its own requests.
export const colourListeners = new Set<(answer: ColourAnswer) => void>()
let colourPort: Port<ColourRequest> | null = null
let colourRequests = 0
export const nextColourId = () => ++colourRequests

export function colourWorker(): Port<ColourRequest> {
  colourPort ??= connect<ColourRequest, ColourAnswer>(
    typeof Worker === 'undefined'
      ? null
      : () =>
          new Worker(new URL('./codeColours.worker.ts', import.meta.url), { type: 'module', name: 'markdown-colours' }),
    async () => {
      const { answerColours } = await import('./codeColours')
      return (reply) => (request) => void answerColours(request).then(reply)
    },
    (answer) => colourListeners.forEach((listener) => listener(answer)),
  )
  return colourPort
}

// The lexing worker is shared as well: starting one costs a slow engine a second or more. Each
// preview talks to it over a channel of its own, which the worker serves with a lexer of its own.
let lexingWorker: Worker | null = null
const lexingFailures = new Set<(event: ErrorEvent) => void>()

function newLexingWorker(): Worker {
  const worker = new Worker(new URL('./markdownLexing.worker.ts', import.meta.url), {
    type: 'module',
    name: 'markdown-lexing',
  })
  worker.onerror = (event) => {
    event.preventDefault()
    // A worker that failed is not asked again; each preview falls back on the page.
    if (lexingWorker === worker) lexingWorker = null
    worker.terminate()
    lexingFailures.forEach((failed) => failed(event))
  }
  return worker
}

export function lexingChannel(): WorkerLike {
  lexingWorker ??= newLexingWorker()
  const channel = new MessageChannel()
  lexingWorker.postMessage({ port: channel.port2 }, [channel.port2])
  const port = channel.port1
  let failed: ((event: ErrorEvent) => void) | null = null
  return {
    postMessage: (message) => port.postMessage(message),
    terminate() {
      if (failed) lexingFailures.delete(failed)
      port.postMessage({ close: true })
      port.close()
    },
    set onmessage(listener: ((event: MessageEvent) => void) | null) {
      port.onmessage = listener
    },
    get onmessage() {
      return port.onmessage
    },
    set onerror(listener: ((event: ErrorEvent) => void) | null) {
      if (failed) lexingFailures.delete(failed)
      failed = listener
      if (listener) lexingFailures.add(listener)
    },
    get onerror() {
      return failed
    },
  }
}

// Both workers started ahead of the first preview.
export function startMarkdownWorkers() {
  if (typeof Worker === 'undefined') return
  colourWorker()
  lexingWorker ??= newLexingWorker()
}
