export { getFileExtension, baseName, pathKey, samePath, isWithinPath, rebasePath } from './path'
export { diffTabId } from './tabs'
export { formatGitError, describeGitError } from './gitError'
export { commandErrorText, keyedErrorText } from './commandError'
export { formatSize, formatLogTime, cpuClass, errorText } from './format'
export {
  clampPanelSize,
  restoredPanelSize,
  panelSize,
  setPanelSize,
  hasOwnPanelSize,
  SIDEBAR_WIDTH,
  TERMINAL_HEIGHT,
} from './panelSizes'
export type { PanelName } from './panelSizes'
