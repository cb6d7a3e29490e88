export function diffTabId(fullPath: string): string {
  return `special:diff:${fullPath}`
}
