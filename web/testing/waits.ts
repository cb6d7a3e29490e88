// Every wait on a condition in the unit tests gets a bound fit for a machine whose cores are all
// busy: vi.waitFor's own second is shorter than a first module load can take there. A test that
// names its own bound keeps it.
import { vi } from 'vitest'

export const WAIT_BOUND_MS = 60_000

const waitFor = vi.waitFor.bind(vi)
vi.waitFor = ((callback, options) =>
  waitFor(callback, {
    timeout: WAIT_BOUND_MS,
    interval: 10,
    ...(typeof options === 'number' ? { timeout: options } : options),
  })) as typeof vi.waitFor
const waitUntil = vi.waitUntil.bind(vi)
vi.waitUntil = ((callback, options) =>
  waitUntil(callback, {
    timeout: WAIT_BOUND_MS,
    interval: 10,
    ...(typeof options === 'number' ? { timeout: options } : options),
  })) as typeof vi.waitUntil
