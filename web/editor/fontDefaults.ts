// The code editor's type when the settings name none, apart from the editor's code so the idle
// warm-up can lay it out without loading the editor.
export const EDITOR_FONT_SIZE = { min: 8, max: 72, fallback: 14 } as const
export const DEFAULT_FONT_FAMILY = "Consolas, 'Courier New', monospace"
