// Searches that wait for typing to pause, where only the newest one counts: the command of an
// older one still runs to its end natively, but its answer is dropped.

export interface SearchHandle {
  readonly cancelled: boolean
}

export interface LatestSearch {
  // Cancels what is pending or running, then runs `start` once the delay has passed.
  schedule(start: (handle: SearchHandle) => void): void
  cancel(): void
}

export function createLatestSearch(delayMs: number): LatestSearch {
  let timer: ReturnType<typeof setTimeout> | null = null
  let running: { cancelled: boolean } | null = null

  function cancel() {
    if (running) running.cancelled = true
    running = null
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  function schedule(start: (handle: SearchHandle) => void) {
    cancel()
    timer = setTimeout(() => {
      timer = null
      const handle = { cancelled: false }
      running = handle
      start(handle)
    }, delayMs)
  }

  return { schedule, cancel }
}
