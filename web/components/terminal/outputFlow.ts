// Flow control between a session's output events and its emulator. The emulator parses what it is
// given a slice per frame; a program that floods the terminal would otherwise pile up seconds of
// output in it, and an interrupt would wait behind all of it. Output waits here and the emulator
// holds at most IN_EMULATOR characters at a time; while more than HIGH_WATER characters wait in
// all, the session's reader is paused, and once no more than LOW_WATER wait, it reads on. An
// interrupt drops what waits here, as a terminal's line discipline flushes its output queue on
// Ctrl+C: the prompt that follows is not painted after seconds of output nobody wants.
export const HIGH_WATER = 100_000
export const LOW_WATER = 10_000
export const IN_EMULATOR = 16_384

export interface OutputFlow {
  // A chunk of the session's output arrived.
  push(chunk: string): void
  // The user interrupted the program: output waiting to be handed over goes.
  interrupt(): void
  // The emulator is gone: its callbacks will not come, so the reader must not stay paused.
  release(): void
}

// `write(chunk, parsed)` hands a chunk to the emulator, which calls `parsed` once it has been parsed.
export function outputFlow(
  write: (chunk: string, parsed: () => void) => void,
  pause: () => void,
  resume: () => void,
): OutputFlow {
  let queue: string[] = []
  let queued = 0
  let inEmulator = 0
  let paused = false
  let generation = 0

  function check() {
    const waiting = queued + inEmulator
    if (!paused && waiting > HIGH_WATER) {
      paused = true
      pause()
    } else if (paused && waiting <= LOW_WATER) {
      paused = false
      resume()
    }
  }

  function feed() {
    while (inEmulator < IN_EMULATOR && queue.length > 0) {
      const chunk = queue.shift()!
      const at = generation
      queued -= chunk.length
      inEmulator += chunk.length
      write(chunk, () => {
        if (at !== generation) return
        inEmulator -= chunk.length
        feed()
        check()
      })
    }
  }

  return {
    push(chunk) {
      queue.push(chunk)
      queued += chunk.length
      feed()
      check()
    },
    interrupt() {
      queue = []
      queued = 0
      check()
    },
    release() {
      generation++
      queue = []
      queued = 0
      inEmulator = 0
      if (paused) {
        paused = false
        resume()
      }
    },
  }
}
