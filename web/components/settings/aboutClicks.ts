// The About glyph's hidden switch: clicks older than the window are forgotten.
export const TEST_MODE_CLICKS = 5
export const TEST_MODE_WINDOW_MS = 3000

export function recordClick(clicks: number[], now: number): { clicks: number[]; fire: boolean } {
  const kept = [...clicks.filter((at) => now - at < TEST_MODE_WINDOW_MS), now]
  if (kept.length >= TEST_MODE_CLICKS) return { clicks: [], fire: true }
  return { clicks: kept, fire: false }
}
