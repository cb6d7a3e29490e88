// Byte counts as the status bar shows them: B, KB, MB, GB with one decimal above bytes.
export function formatSize(bytes: number): string {
  const k = 1024
  if (bytes < k) return `${bytes} B`
  if (bytes < k * k) return `${(bytes / k).toFixed(1)} KB`
  if (bytes < k * k * k) return `${(bytes / (k * k)).toFixed(1)} MB`
  return `${(bytes / (k * k * k)).toFixed(1)} GB`
}

// Local time as HH:MM:SS.mmm on a 24-hour clock.
// One formatter for every log row: building one per call cost the log view ~15 ms per start-up.
const logClock = new Intl.DateTimeFormat('zh-CN', {
  hour12: false,
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
})

export function formatLogTime(timestamp: number): string {
  const date = new Date(timestamp)
  const clock = logClock.format(date)
  return `${clock}.${String(date.getMilliseconds()).padStart(3, '0')}`
}

export function cpuClass(usage: number): 'cpu-high' | 'cpu-medium' | 'cpu-low' {
  return usage > 80 ? 'cpu-high' : usage > 50 ? 'cpu-medium' : 'cpu-low'
}

// What a rejected promise or a thrown value says, for a message to the user.
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}
