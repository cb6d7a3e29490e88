import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useTerminalStore } from './terminal'

beforeEach(() => setActivePinia(createPinia()))

describe('terminal store', () => {
  it.each([
    { close: 'b', active: 'b', left: ['a', 'c'], nowActive: 'c', visible: true },
    { close: 'c', active: 'c', left: ['a', 'b'], nowActive: 'b', visible: true },
    { close: 'a', active: 'c', left: ['b', 'c'], nowActive: 'c', visible: true },
    { close: 'x', active: 'b', left: ['a', 'b', 'c'], nowActive: 'b', visible: true },
  ])(
    'closing $close with $active active leaves $left and $nowActive active',
    ({ close, active, left, nowActive, visible }) => {
      const s = useTerminalStore()
      s.show()
      for (const id of ['a', 'b', 'c']) s.addTab(id, `T ${id}`, '/bin/sh')
      s.activeTabId = active
      s.closeTab(close)
      expect([s.tabs.map((t) => t.id), s.activeTabId, s.visible]).toEqual([left, nowActive, visible])
    },
  )

  it('a new tab becomes active; closing the last one hides the panel', () => {
    const s = useTerminalStore()
    s.toggle()
    s.addTab('a', 'w', '/bin/bash')
    s.addTab('b', 'w', '/bin/bash')
    expect(s.activeTabId).toBe('b')
    s.closeTab('b')
    s.closeTab('a')
    expect([s.tabs.length, s.activeTabId, s.visible]).toEqual([0, '', false])
  })
})
