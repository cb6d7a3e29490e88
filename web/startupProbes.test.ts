import { afterEach, describe, expect, it, vi } from 'vitest'
import { useTransport, type Transport } from './shell'
import { reportMounted, reportWorkbenchMounted, startupLine } from './startupProbes'

afterEach(() => {
  useTransport(null)
  delete window.__VELTO_PROBES__
  delete document.documentElement.dataset.veltoMounted
})

function transport(kind: Transport['kind'], calls: [string, unknown][]): Transport {
  return {
    kind,
    call: async (cmd, payload) => {
      calls.push([cmd, payload])
      return { ok: true, data: null }
    },
    subscribe: async () => {},
    unsubscribe: () => {},
    fileUrl: (p) => p,
  }
}

const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))

describe('start-up probes', () => {
  it.each([
    { host: 'the desktop host of an ordinary start', kind: 'desktop' as const, flag: false, probes: false },
    { host: 'the desktop host asked for them', kind: 'desktop' as const, flag: true, probes: true },
    { host: 'the test host', kind: 'http' as const, flag: false, probes: true },
  ])('under $host: probes $probes', async ({ kind, flag, probes }) => {
    const calls: [string, unknown][] = []
    useTransport(transport(kind, calls))
    if (flag) window.__VELTO_PROBES__ = true
    reportMounted()
    reportWorkbenchMounted()
    await frame()
    await frame()
    expect(document.documentElement.dataset.veltoMounted).toBe(probes ? '1' : undefined)
    if (!probes) {
      expect(calls).toEqual([])
      return
    }
    await vi.waitFor(() => expect(calls).toHaveLength(3))
    expect(calls.slice(0, 2)).toEqual([
      ['ping', { message: 'mounted' }],
      ['ping', { message: 'painted' }],
    ])
    const [cmd, payload] = calls[2]
    expect(cmd).toBe('log_frontend')
    expect(payload).toMatchObject({
      args: { level: 'INFO', message: expect.stringMatching(/^\[Startup\] script \d+\.\d ms, /) },
    })
    expect((payload as { args: { message: string } }).args.message).toMatch(/first paint \d+\.\d ms \(\+\d+\.\d\)$/)
  })

  it('writes each mark with the step since the one before', () => {
    expect(
      startupLine([
        ['script', 100],
        ['stores', 112.25],
        ['mount', 190],
      ]),
    ).toBe('[Startup] script 100.0 ms, stores 112.3 ms (+12.3), mount 190.0 ms (+77.8)')
  })
})
