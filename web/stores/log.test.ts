import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useTransport } from '../shell'
import { useFakeTransport } from '../shell/transport.testing'
import { useLogStore } from './log'

const entry = (id: number) => ({ id, timestamp: id, level: 'INFO', source: 'frontend', message: `m${id}` })

describe('log store', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('keeps the newest 1000 entries, newest first', () => {
    const log = useLogStore()
    for (let i = 1; i <= 1001; ++i) log.addEntry(entry(i))
    expect(log.entries).toHaveLength(1000)
    expect(log.entries[0].id).toBe(1001)
    expect(log.entries.at(-1)!.id).toBe(2)
  })

  it('clears, then shows new entries again; visibility toggles', () => {
    const log = useLogStore()
    log.addEntry(entry(1))
    log.clear()
    log.addEntry(entry(2))
    expect(log.entries.map((e) => e.id)).toEqual([2])
    log.toggle()
    expect(log.visible).toBe(true)
    log.hide()
    expect(log.visible).toBe(false)
  })

  describe('the page\u2019s own lines', () => {
    afterEach(() => useTransport(null))

    // The bridge's log commands read the native store: the page's lines must be there too, in
    // the order the panel shows them, and the client's word on a failed forward must not loop.
    it('reach the native store in order, one call at a time, and not the word on a failed forward', async () => {
      const sent: string[] = []
      let open = 0
      let most = 0
      useFakeTransport(async (cmd, payload) => {
        open++
        most = Math.max(most, open)
        await new Promise((resolve) => setTimeout(resolve, 5))
        open--
        const args = (payload as { args: { level: string; message: string } }).args
        if (cmd === 'log_frontend') sent.push(`${args.level} ${args.message}`)
        return { ok: true, data: true }
      })
      const log = useLogStore()
      log.addPageEntry({ ...entry(1), message: '[Session] restored successfully' })
      log.addPageEntry({ ...entry(2), level: 'WARN', message: 'second' })
      log.addPageEntry({ ...entry(3), level: 'WARN', message: '[IPC] log_frontend error: the store is gone' })
      log.addEntry({ ...entry(4), source: 'hook', message: 'native, already there' })
      log.addPageEntry({ ...entry(5), level: 'ERROR', message: 'third' })
      // The last line sent, and nothing left under way, ends the forwarding.
      await vi.waitFor(() => expect([sent.at(-1), open]).toEqual(['ERROR third', 0]))
      expect(sent).toEqual(['INFO [Session] restored successfully', 'WARN second', 'ERROR third'])
      expect(most).toBe(1)
      // The panel shows every one of them.
      expect(log.entries.map((e) => e.id)).toEqual([5, 4, 3, 2, 1])
    })
  })
})
