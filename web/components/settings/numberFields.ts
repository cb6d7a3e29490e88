// The number fields of the settings page and the values the native side keeps for each: whole
// numbers from 0 up to the width it stores them in. A section holding any other value (an emptied
// field, 14.5, -1) would be skipped whole on saving, so the page does not send it.
export interface WholeRange {
  min: number
  max: number
}

const U32: WholeRange = { min: 0, max: 4_294_967_295 }
// Kept in 64 bits natively; a page number is exact only up to here.
const U64: WholeRange = { min: 0, max: Number.MAX_SAFE_INTEGER }

export type NumberSection = 'editor' | 'ui' | 'terminal'

export const NUMBER_FIELDS: Record<NumberSection, Record<string, WholeRange>> = {
  editor: { fontSize: U32, tabSize: U32, autoSaveInterval: U32, largeFileThresholdMb: U64 },
  ui: { sidebarWidth: U32, terminalHeight: U32 },
  terminal: { fontSize: U32 },
}

export function isWholeIn(value: unknown, range: WholeRange): boolean {
  return typeof value === 'number' && Number.isInteger(value) && value >= range.min && value <= range.max
}

// The number fields of a section copy that the native side would refuse, with their ranges.
export function refusedFields(section: NumberSection, values: object): Array<[string, WholeRange]> {
  const record = values as Record<string, unknown>
  return Object.entries(NUMBER_FIELDS[section]).filter(([field, range]) => !isWholeIn(record[field], range))
}

// The navigation label of each section that a save can report as not taken.
export const SECTION_LABELS: Record<string, string> = {
  editor: 'settings.editor',
  ui: 'settings.appearance',
  terminal: 'settings.terminal',
  hooks: 'settings.hooks',
  environment: 'settings.environment',
  trustedRepositories: 'settings.git',
}
