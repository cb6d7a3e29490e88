// Flow control between a session's output events and its emulator. The emulator parses what it is
// given a slice per frame; a program that floods the terminal would otherwise pile up seconds of
// output in it, and an interrupt would wait behind all of it. While more than HIGH_WATER characters
// wait in the emulator the session's reader is paused; once no more than LOW_WATER wait, it reads on.
export const HIGH_WATER = 100_000
export const LOW_WATER = 10_000

export interface OutputFlow {
  // A chunk was handed to the emulator.
  written(length: number): void
  // The emulator's write callback for that chunk.
  parsed(length: number): void
  // The emulator is gone: its callbacks will not come, so the reader must not stay paused.
  release(): void
}

export function outputFlow(pause: () => void, resume: () => void): OutputFlow {
  let waiting = 0
  let paused = false
  return {
    written(length) {
      waiting += length
      if (!paused && waiting > HIGH_WATER) {
        paused = true
        pause()
      }
    },
    parsed(length) {
      waiting -= length
      if (paused && waiting <= LOW_WATER) {
        paused = false
        resume()
      }
    },
    release() {
      waiting = 0
      if (paused) {
        paused = false
        resume()
      }
    },
  }
}
