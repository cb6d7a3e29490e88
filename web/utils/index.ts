export { getFileExtension, baseName } from './path'
export { diffTabId } from './tabs'
export { formatGitError, describeGitError } from './gitError'
export { formatSize, formatLogTime, cpuClass } from './format'
