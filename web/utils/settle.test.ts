import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { settler } from './settle'

describe('a preview catching up with the text', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  // Changes every `gap` ms for `count` changes, then the text stays still for a second.
  function typing(gap: number, count: number) {
    const shown: number[] = []
    const s = settler(() => shown.push(Date.now() - start), 50, 250)
    const start = Date.now()
    for (let i = 0; i < count; i++) {
      s.changed()
      vi.advanceTimersByTime(gap)
    }
    vi.advanceTimersByTime(1000)
    return shown
  }

  it.each([
    ['one change', 0, 1, [50]],
    ['a fast run, shown once it pauses', 20, 5, [130]],
    ['keys slower than the pause, each shown', 100, 3, [50, 150, 250]],
    ['a held key, shown at the longest wait and at its end', 30, 20, [250, 520, 620]],
  ])('%s', (_, gap, count, shown) => {
    expect(typing(gap as number, count as number)).toEqual(shown)
  })

  it('shows nothing once cancelled', () => {
    const catchUp = vi.fn()
    const s = settler(catchUp, 50, 250)
    s.changed()
    s.cancel()
    vi.advanceTimersByTime(1000)
    expect(catchUp).not.toHaveBeenCalled()
  })
})
