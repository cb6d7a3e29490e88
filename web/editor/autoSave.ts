// Saves once the document has stayed unchanged for the configured interval.
export class AutoSaveTimer {
  private timer: ReturnType<typeof setTimeout> | null = null

  constructor(private readonly save: () => void) {}

  // Called at every change; an interval of 0 or less (or none) turns auto-save off.
  arm(intervalSeconds: number | undefined | null): void {
    this.cancel()
    if (typeof intervalSeconds !== 'number' || !(intervalSeconds > 0)) return
    this.timer = setTimeout(() => {
      this.timer = null
      this.save()
    }, intervalSeconds * 1000)
  }

  // A blur saves at once when a change is still waiting.
  flush(): void {
    if (this.timer === null) return
    this.cancel()
    this.save()
  }

  get pending(): boolean {
    return this.timer !== null
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer)
    this.timer = null
  }
}
