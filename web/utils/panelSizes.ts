// The limits of the two resizable panels, kept by the resizers and by a restored session alike:
// a session written by an older build or edited by hand must not leave the editor without room.
export const SIDEBAR_WIDTH = { min: 180, max: 600 } as const
export const TERMINAL_HEIGHT = { min: 100, max: 600 } as const

export function clampPanelSize(value: number, limits: { min: number; max: number }): number {
  return Math.min(limits.max, Math.max(limits.min, value))
}

// A stored size, or null when it is not a finite number of pixels.
export function restoredPanelSize(value: unknown, limits: { min: number; max: number }): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? clampPanelSize(Math.round(value), limits) : null
}
