// The editor with a large file, in headless Chromium through the test host: from `openFile` of a
// generated 4 MiB, 100,000-line file to the editor's first paint, and typing latency in that
// file (keypress to paint, median of 200). Prints markdown rows; progress goes to standard error.
import { mkdir, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { openPage, startHost } from '../../tests/e2e/harness.mjs'
import { largeSource } from '../../tests/e2e/sources.mjs'

const OPEN_RUNS = 5
const KEYS = 200
const OPEN_GOAL_MS = 300
const KEY_GOAL_MS = 16

const sorted = (xs) => [...xs].sort((a, b) => a - b)
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)]
const p95 = (xs) => sorted(xs)[Math.floor(xs.length * 0.95)]
const note = (text) => process.stderr.write(`${text}\n`)
// Every wait in the page ends: a step that hangs fails the run instead of holding it.
const within = (promise, ms, what) =>
  Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms))])

const host = await startHost()
let opened
try {
  const dir = path.join(host.home, 'bench')
  await mkdir(dir, { recursive: true })
  const file = path.join(dir, 'big.ts')
  await writeFile(file, largeSource())

  opened = await openPage(host)
  const page = opened.page
  await page.setViewportSize({ width: 1200, height: 800 })

  // First paint: the clock starts before `openFile` (which reads the file through the command
  // channel) and stops once the frame that first shows the file's first line has been painted: a
  // task queued from that frame's animation callback runs after its paint.
  const opens = []
  const reads = []
  for (let run = 0; run < OPEN_RUNS + 1; run++) {
    const ms = await within(
      page.evaluate(async ([p, n]) => {
        const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
        for (const t of [...store.tabs]) store.closeTab(t.id, { save: false })
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
        const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
        await painted()
        const start = performance.now()
        await store.openFile(p, n)
        while (!document.querySelector('.cm-line')?.textContent?.startsWith('const value1 ')) await frame()
        await painted()
        return performance.now() - start
      }, [file, 'big.ts']),
      30_000,
      'opening the file',
    )
    // The command alone, as the store's read makes it: what of the time is not the editor's.
    const read = await within(
      page.evaluate(async (p) => {
        const start = performance.now()
        await window.__VELTO_SHELL__.invoke('read_file', { args: { path: p } })
        return performance.now() - start
      }, file),
      30_000,
      'reading the file',
    )
    // The first run warms the page's code and the host's cache and is not counted.
    if (run > 0) {
      opens.push(ms)
      reads.push(read)
    }
    note(`open run ${run}: ${ms.toFixed(1)} ms, read_file alone ${read.toFixed(1)} ms${run === 0 ? ' (warm-up)' : ''}`)
  }

  // Typing at the end of a file: real key presses; each latency runs from the key event's own
  // time stamp to the paint after the editor's text has changed (a task queued from the next
  // frame's animation callback runs after that frame's paint).
  const startTyping = async (p, n) => {
    await page.evaluate(async ([p, n]) => {
      const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
      if (store.activeTab?.path !== p) {
        for (const t of [...store.tabs]) store.closeTab(t.id, { save: false })
        await store.openFile(p, n)
      }
    }, [p, n])
    await page.waitForFunction(() => document.querySelector('.cm-line')?.textContent?.startsWith('const value'))
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    await page.evaluate(() => {
      const content = document.querySelector('.cm-content')
      window.__keyLatencies = []
      content.addEventListener(
        'keydown',
        (event) => {
          const start = event.timeStamp
          const mo = new MutationObserver(() => {
            mo.disconnect()
            requestAnimationFrame(() => setTimeout(() => window.__keyLatencies.push(performance.now() - start), 0))
          })
          mo.observe(content, { subtree: true, characterData: true, childList: true })
        },
        { capture: true },
      )
    })
  }
  const typeRound = async (label) => {
    await page.evaluate(() => (window.__keyLatencies = []))
    for (let i = 0; i < KEYS; i++) {
      await page.keyboard.press(i % 20 === 19 ? 'Enter' : 'a')
      await within(
        page.waitForFunction((n) => window.__keyLatencies.length >= n, i + 1, { polling: 'raf' }),
        10_000,
        `key ${i + 1}`,
      )
    }
    const keys = await page.evaluate(() => window.__keyLatencies)
    note(`typing ${label}: median ${median(keys).toFixed(1)} ms, p95 ${p95(keys).toFixed(1)} ms over ${keys.length} keys`)
    return keys
  }

  // Quiet: the page's main thread busy for less than 5 % of a whole second.
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value
  const quiet = async () => {
    const since = Date.now()
    for (let before = await busy(); ; before = await busy()) {
      await page.waitForTimeout(1000)
      if ((await busy()) - before < 0.05) break
      if (Date.now() - since > 60_000) throw new Error('the page did not become quiet within 60 s')
    }
    note(`quiet after ${((Date.now() - since) / 1000).toFixed(1)} s`)
  }

  // Two rounds in the large file: at once after the jump to the end, while the syntax parser
  // still works its way down the file (each change then waits for a slice of that parse), and
  // once the page has become quiet. Then the same in a file of 200 lines: what input, layout and
  // paint cost on this machine whatever the file.
  await startTyping(file, 'big.ts')
  const early = await typeRound('at once')
  await quiet()
  const keys = await typeRound('when quiet')
  const small = path.join(dir, 'small.ts')
  await writeFile(small, largeSource(200, 200 * 42))
  await startTyping(small, 'small.ts')
  await quiet()
  const floor = await typeRound('in 200 lines')

  const row = (name, figure, unit, goal) =>
    console.log(`| ${name} | ${figure.toFixed(1)} | ${unit} | goal ${goal} ${unit} (${(figure / goal).toFixed(2)}×) |`)
  row(`editor: \`openFile\` of a 4 MiB, 100,000-line file to first paint (median of ${OPEN_RUNS})`, median(opens), 'ms', OPEN_GOAL_MS)
  console.log(`| editor: of that, the \`read_file\` call alone through the test host (median of ${OPEN_RUNS}) | ${median(reads).toFixed(1)} | ms | no peer |`)
  row(`editor: typing latency at the end of that file, keypress to paint (median of ${keys.length}; p95 ${p95(keys).toFixed(1)} ms)`, median(keys), 'ms', KEY_GOAL_MS)
  row(`editor: the same right after the jump to the end, parser still catching up (median of ${early.length}; p95 ${p95(early).toFixed(1)} ms)`, median(early), 'ms', KEY_GOAL_MS)
  row(`editor: the same in a 200-line file, the floor of this measurement here (median of ${floor.length}; p95 ${p95(floor).toFixed(1)} ms)`, median(floor), 'ms', KEY_GOAL_MS)
} finally {
  await opened?.close()
  await host.stop()
}
