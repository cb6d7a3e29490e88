import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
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
})
