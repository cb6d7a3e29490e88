import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { chooseTransport, createDesktopTransport, createHttpTransport } from './transport'
import { reactive } from 'vue'
import { convertFileSrc, invoke, listen, useTransport } from './core'

// A stand-in for the browser's EventSource: frames are pushed by the test.
class FakeEventSource {
  static last: FakeEventSource | null = null
  readonly listeners = new Map<string, Set<(e: MessageEvent) => void>>()
  constructor(readonly url: string) {
    FakeEventSource.last = this
    queueMicrotask(() => this.fire('open', ''))
  }
  addEventListener(name: string, fn: (e: MessageEvent) => void) {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set())
    this.listeners.get(name)!.add(fn)
  }
  removeEventListener(name: string, fn: (e: MessageEvent) => void) {
    this.listeners.get(name)?.delete(fn)
  }
  fire(name: string, data: string) {
    for (const fn of [...(this.listeners.get(name) ?? [])]) fn({ data } as MessageEvent)
  }
  count(name: string) {
    return this.listeners.get(name)?.size ?? 0
  }
}

function fakeFetch(reply: (url: string, init: RequestInit) => { status: number; body: string }) {
  const calls: Array<{ url: string; init: RequestInit }> = []
  const fn = vi.fn(async (url: string, init: RequestInit) => {
    calls.push({ url, init })
    const r = reply(url, init)
    return new Response(r.body, { status: r.status })
  })
  vi.stubGlobal('fetch', fn)
  return calls
}

describe('test-host transport', () => {
  beforeEach(() => {
    vi.stubGlobal('EventSource', FakeEventSource)
    useTransport(createHttpTransport())
  })
  afterEach(() => {
    useTransport(null)
    vi.unstubAllGlobals()
  })

  it('posts the payload to the command route and resolves with the parsed answer', async () => {
    const calls = fakeFetch(() => ({ status: 200, body: '{"ok":true,"data":{"n":1}}' }))
    await expect(invoke('read_file', { args: { path: '/a b' } })).resolves.toEqual({ ok: true, data: { n: 1 } })
    await expect(invoke('plugin:window|minimize')).resolves.toEqual({ ok: true, data: { n: 1 } })
    expect(calls.map((c) => [c.url, c.init.method, c.init.body])).toEqual([
      ['/__velto/ipc/read_file', 'POST', '{"args":{"path":"/a b"}}'],
      ['/__velto/ipc/plugin%3Awindow%7Cminimize', 'POST', '{}'],
    ])
  })

  it.each([
    { status: 400, body: 'Command plugin:window|maximize not allowed by ACL' },
    { status: 403, body: 'forbidden' },
  ])('rejects with the host text on $status', async ({ status, body }) => {
    fakeFetch(() => ({ status, body }))
    await expect(invoke('plugin:window|maximize')).rejects.toBe(body)
  })

  it('rejects with text when the request itself fails', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))),
    )
    await expect(invoke('ping')).rejects.toBe('Failed to fetch')
  })

  it('fans a named event out to every handler and stops after unlisten', async () => {
    let nextId = 1
    const calls = fakeFetch(() => ({ status: 200, body: String(nextId++) }))
    const a: unknown[] = []
    const b: unknown[] = []
    const stopA = await listen('log-added', (e) => a.push(e.payload))
    const stopB = await listen('log-added', (e) => b.push(e))
    const es = FakeEventSource.last!
    expect(es.url).toBe('/__velto/events')
    // One EventSource listener per name, however many handlers.
    expect(es.count('log-added')).toBe(1)

    es.fire('log-added', '{"id":1,"message":"x"}')
    es.fire('terminal:1:data', '"ignored"')
    expect(a).toEqual([{ id: 1, message: 'x' }])
    expect(b).toEqual([{ event: 'log-added', id: 2, payload: { id: 1, message: 'x' } }])

    stopA()
    stopA()
    es.fire('log-added', '{"id":2}')
    expect(a).toHaveLength(1)
    expect(b).toHaveLength(2)
    stopB()
    expect(es.count('log-added')).toBe(0)
    await Promise.resolve()
    const bodies = calls.map((c) => [c.url.split('/').pop(), JSON.parse(String(c.init.body))])
    expect(bodies).toEqual([
      ['plugin%3Aevent%7Clisten', { event: 'log-added', target: { kind: 'Any' } }],
      ['plugin%3Aevent%7Clisten', { event: 'log-added', target: { kind: 'Any' } }],
      ['plugin%3Aevent%7Cunlisten', { event: 'log-added', eventId: 1 }],
      ['plugin%3Aevent%7Cunlisten', { event: 'log-added', eventId: 2 }],
    ])
  })

  it('turns a file path into the asset route', () => {
    expect(convertFileSrc('/home/me/My File.pdf')).toBe('/__velto/asset/%2Fhome%2Fme%2FMy%20File.pdf')
  })
})

describe('desktop transport', () => {
  function desktopWindow(reply: (message: { token?: string; cmd: string; payload: unknown }) => unknown) {
    const sent: unknown[] = []
    const win = {
      __VELTO_IPC__: { token: 'secret' },
      webkit: {
        messageHandlers: {
          velto: {
            postMessage: async (m: { token?: string; cmd: string; payload: unknown }) => {
              sent.push(m)
              return reply(m)
            },
          },
        },
      },
    } as unknown as Window
    return { win, sent }
  }

  it('is chosen when the host message handler exists', () => {
    expect(chooseTransport(desktopWindow(() => ({ ok: true, body: 'null' })).win).kind).toBe('desktop')
    expect(chooseTransport({} as Window).kind).toBe('http')
  })

  it('sends the token with each call and unwraps the answer text', async () => {
    const { win, sent } = desktopWindow((m) =>
      m.cmd === 'ping'
        ? { ok: true, body: '{"ok":true,"data":"pong"}' }
        : { ok: false, error: `Command ${m.cmd} not found` },
    )
    const t = createDesktopTransport(win)
    await expect(t.call('ping', { message: 'hi' })).resolves.toEqual({ ok: true, data: 'pong' })
    await expect(t.call('nope', {})).rejects.toBe('Command nope not found')
    expect(sent).toEqual([
      { token: 'secret', cmd: 'ping', payload: { message: 'hi' } },
      { token: 'secret', cmd: 'nope', payload: {} },
    ])
  })

  // The real handler copies the message as structuredClone does, and a proxy there never answers.
  it('sends reactive values as plain data, keeping strings and bytes as they are', async () => {
    const { win, sent } = desktopWindow((m) => {
      structuredClone(m)
      return { ok: true, body: 'true' }
    })
    const hooks = reactive({ onAppStart: { enabled: true, scripts: [{ id: 'a', name: 'n', script: 's' }] } })
    const bytes = new Uint8Array([1, 2, 3])
    const t = createDesktopTransport(win)
    await expect(
      t.call('update_settings', { args: { sections: { hooks }, gone: undefined, when: new Date(0) } }),
    ).resolves.toBe(true)
    await expect(t.call('write_bytes', bytes)).resolves.toBe(true)
    expect(sent).toEqual([
      {
        token: 'secret',
        cmd: 'update_settings',
        payload: {
          args: {
            sections: { hooks: { onAppStart: { enabled: true, scripts: [{ id: 'a', name: 'n', script: 's' }] } } },
            when: '1970-01-01T00:00:00.000Z',
          },
        },
      },
      { token: 'secret', cmd: 'write_bytes', payload: bytes },
    ])
    expect((sent[1] as { payload: unknown }).payload).toBe(bytes)
  })

  it('rejects with text when the handler itself throws', async () => {
    const { win } = desktopWindow(() => {
      throw new Error('refused: bad token')
    })
    await expect(createDesktopTransport(win).call('ping', {})).rejects.toBe('refused: bad token')
  })

  it('receives events through the dispatch function it installs', async () => {
    const { win } = desktopWindow(() => ({ ok: true, body: '7' }))
    const t = createDesktopTransport(win)
    const got: unknown[] = []
    const fn = (p: unknown) => got.push(p)
    await t.subscribe('cli:open_file', fn)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const dispatch = win.__VELTO_IPC__!.dispatch!
    dispatch('cli:open_file', '{"path":"/x"}')
    dispatch('cli:open_file', 'not json')
    dispatch('other', '1')
    t.unsubscribe('cli:open_file', fn)
    dispatch('cli:open_file', '{"path":"/y"}')
    expect(got).toEqual([{ path: '/x' }])
    expect(error).toHaveBeenCalledOnce()
    expect(t.fileUrl('/tmp/a b.pdf')).toBe('asset://localhost/%2Ftmp%2Fa%20b.pdf')
  })

  // An event the host asks an answer for: the page says it has it, then how its listeners did;
  // nothing listening, or an event past its asker's patience, is said so or left alone.
  it('answers an event that asks for it once its listeners are done', async () => {
    const { win, sent } = desktopWindow(() => ({ ok: true, body: 'null' }))
    const t = createDesktopTransport(win)
    const done: string[] = []
    await t.subscribe('cli:save_all_files', async () => {
      await Promise.resolve()
      done.push('saved')
    })
    await t.subscribe('cli:save_file', async () => {
      throw new Error('“a.txt” was not saved: EIO')
    })
    const dispatch = win.__VELTO_IPC__!.dispatch!
    const later = JSON.stringify({ id: 1, by: Date.now() + 60_000 })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    dispatch('cli:save_all_files', 'null', later)
    dispatch('cli:save_file', '"/w/a.txt"', JSON.stringify({ id: 2, by: Date.now() + 60_000 }))
    dispatch('cli:close_file', '"/w/a.txt"', JSON.stringify({ id: 3, by: Date.now() + 50 }))
    dispatch('cli:save_all_files', 'null', JSON.stringify({ id: 4, by: Date.now() - 1 }))
    const answers = () => sent.map((m) => (m as { payload: { payload: unknown } }).payload.payload)
    await vi.waitFor(() => expect(answers()).toHaveLength(5))
    // Each is taken at once; the results come as each listener ends, the unheard one at its end.
    expect(answers().slice(0, 2)).toEqual([
      { answer: 1, taken: true },
      { answer: 2, taken: true },
    ])
    expect(answers().slice(2, 4)).toEqual(
      expect.arrayContaining([
        { answer: 1, ok: true },
        { answer: 2, ok: false, error: '“a.txt” was not saved: EIO' },
      ]),
    )
    expect(answers()[4]).toEqual({ answer: 3, taken: false })
    expect(sent.every((m) => (m as { cmd: string }).cmd === 'plugin:event|emit')).toBe(true)
    expect(done).toEqual(['saved'])
    // One that comes before its listener (a page still starting) waits for it.
    dispatch('cli:open_file', '{"path":"/w/b.txt"}', JSON.stringify({ id: 5, by: Date.now() + 60_000 }))
    const opened: unknown[] = []
    await t.subscribe('cli:open_file', (p) => opened.push(p))
    await vi.waitFor(() =>
      expect(answers().slice(5)).toEqual([
        { answer: 5, taken: true },
        { answer: 5, ok: true },
      ]),
    )
    expect(opened).toEqual([{ path: '/w/b.txt' }])
  })
})
