// What the test host, the smoke test and the bench read from a start: the mounted marker, the
// "mounted" and "painted" pings and the page's start-up marks. An ordinary start runs none of it.
import { api } from './ipc'
import { transportKind } from './shell'
import { scriptStart } from './startMark'

declare global {
  interface Window {
    // Set by the desktop host, before the page loads, when a test run asks for the probes.
    __VELTO_PROBES__?: boolean
  }
}

type Mark = [name: string, at: number]

const marks: Mark[] = [['script', scriptStart]]

// The test host is there for tests; the desktop host says so itself.
export function probesWanted(win: Window = window): boolean {
  return win.__VELTO_PROBES__ === true || transportKind() === 'http'
}

export function markStartup(name: string): void {
  marks.push([name, performance.now()])
}

// "[Startup] script 212.0 ms, stores 240.3 ms (+28.3), …": each mark since the page's navigation
// began, with the step since the mark before it.
export function startupLine(list: readonly Mark[] = marks): string {
  const parts = list.map(([name, at], i) => {
    const step = i === 0 ? '' : ` (+${(at - list[i - 1][1]).toFixed(1)})`
    return `${name} ${at.toFixed(1)} ms${step}`
  })
  return `[Startup] ${parts.join(', ')}`
}

// Runs once the frame that shows the current DOM has been painted: a task queued from that frame's
// animation callback runs after its paint.
export function afterNextPaint(run: () => void): void {
  requestAnimationFrame(() => setTimeout(run, 0))
}

// The engine's own entries, where it keeps them, beside the page's marks: when the page and each
// script and stylesheet had arrived, and its paints.
function withEngineEntries(list: readonly Mark[]): Mark[] {
  const entries = (type: string) => performance.getEntriesByType?.(type) ?? []
  const arrived: Mark[] = [...entries('navigation'), ...entries('resource')].map((e) => [
    `${/[^/]*$/.exec(e.name)?.[0] || 'page'} arrived`,
    (e as PerformanceResourceTiming).responseEnd,
  ])
  const painted: Mark[] = entries('paint').map((e) => [e.name, e.startTime])
  return [...list, ...arrived, ...painted].sort((a, b) => a[1] - b[1])
}

// Called once the root component is mounted.
export function reportMounted(win: Window = window): void {
  if (!probesWanted(win)) return
  void api.ping('mounted')
  win.document.documentElement.dataset.veltoMounted = '1'
}

// Called once the workbench is mounted (after the router's first route): its first paint closes
// the start-up marks.
export function reportWorkbenchMounted(win: Window = window): void {
  markStartup('workbench')
  if (!probesWanted(win)) return
  requestAnimationFrame(() => markStartup('frame'))
  afterNextPaint(() => {
    markStartup('first paint')
    void api.ping('painted')
    void api.log.frontend('INFO', startupLine(withEngineEntries(marks)))
  })
}
