// The two resizable panels: their limits, kept by the resizers, a restored session and the settings
// page alike (a session written by an older build or a value typed by hand must not leave the
// editor without room), and their real sizes, which live in the page root's layout variables.
export const SIDEBAR_WIDTH = { min: 180, max: 600 } as const
export const TERMINAL_HEIGHT = { min: 100, max: 600 } as const

export function clampPanelSize(value: number, limits: { min: number; max: number }): number {
  return Math.min(limits.max, Math.max(limits.min, value))
}

// A stored size, or null when it is not a finite number of pixels.
export function restoredPanelSize(value: unknown, limits: { min: number; max: number }): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? clampPanelSize(Math.round(value), limits) : null
}

export type PanelName = 'sidebar' | 'terminal'

const PANELS: Record<PanelName, { variable: string; limits: { min: number; max: number }; fallback: number }> = {
  sidebar: { variable: '--sidebar-width', limits: SIDEBAR_WIDTH, fallback: 260 },
  terminal: { variable: '--terminal-height', limits: TERMINAL_HEIGHT, fallback: 240 },
}

const pixels = (text: string) => {
  const value = Number.parseFloat(text)
  return Number.isFinite(value) ? Math.round(value) : null
}

// The size the panel has now (the theme's when nothing has set one).
export function panelSize(name: PanelName, root: HTMLElement = document.documentElement): number {
  const { variable, fallback } = PANELS[name]
  return pixels(getComputedStyle(root).getPropertyValue(variable)) ?? fallback
}

// Whether a drag, a restored session or the settings have given the panel its size.
export function hasOwnPanelSize(name: PanelName, root: HTMLElement = document.documentElement): boolean {
  return root.style.getPropertyValue(PANELS[name].variable) !== ''
}

// Gives the panel that size within its limits; answers the size it took, or null for no number.
export function setPanelSize(
  name: PanelName,
  value: unknown,
  root: HTMLElement = document.documentElement,
): number | null {
  const { variable, limits } = PANELS[name]
  const size = restoredPanelSize(value, limits)
  if (size !== null) root.style.setProperty(variable, `${size}px`)
  return size
}
