// Rows of a 10,000-file folder: time from the click that expands it to its rows on screen,
// then the frame time while scrolling through it.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { openPage, startHost } from '../../tests/e2e/harness.mjs'

const FILES = 10000
const RUNS = 5

const ws = await mkdtemp(path.join(tmpdir(), 'velto-tree-bench-'))
await mkdir(path.join(ws, 'big'))
await Promise.all(Array.from({ length: FILES }, (_, i) => writeFile(path.join(ws, 'big', `file${String(i).padStart(5, '0')}.txt`), '')))

const host = await startHost()
const opened = await openPage(host)
const page = opened.page
try {
  await page.waitForSelector('.file-tree')
  await host.post('/__velto/test/dialog-answers', [ws])
  await page.click('.open-folder-main')
  const bigRow = page.locator('.tree-row[data-path$="/big"]').first()
  await bigRow.waitFor()

  const expands = []
  for (let run = 0; run < RUNS; run++) {
    const ms = await page.evaluate(async () => {
      const row = document.querySelector('.tree-row[data-path$="/big"]')
      const start = performance.now()
      row.click()
      await new Promise((resolve) => {
        const check = () => {
          if (document.querySelector('.tree-row[data-path$="/big/file00000.txt"]')) resolve(null)
          else requestAnimationFrame(check)
        }
        check()
      })
      await new Promise((r) => requestAnimationFrame(() => r(null)))
      return performance.now() - start
    })
    expands.push(ms)
    const rendered = await page.locator('.tree-row').count()
    if (run === 0) console.error(`rows in the DOM after expanding: ${rendered}`)
    // Collapse again for the next run.
    await page.evaluate(() => document.querySelector('.tree-row[data-path$="/big"]').click())
    await page.waitForFunction(() => !document.querySelector('.tree-row[data-path$="/big/file00000.txt"]'))
  }
  await bigRow.click()
  await page.locator('.tree-row[data-path$="/big/file00000.txt"]').waitFor()

  const frames = await page.evaluate(async () => {
    const el = document.querySelector('.tree-container')
    const times = []
    let last = performance.now()
    for (let i = 0; i < 240; i++) {
      el.scrollTop += 180
      await new Promise((r) => requestAnimationFrame(() => r(null)))
      const now = performance.now()
      times.push(now - last)
      last = now
    }
    return times
  })
  const sorted = (xs) => [...xs].sort((a, b) => a - b)
  const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)]
  const p95 = (xs) => sorted(xs)[Math.floor(xs.length * 0.95)]
  const expand = median(expands)
  const frame = median(frames)
  console.log(
    `| file tree: expand a folder of ${FILES} files to its rows on screen, median of ${RUNS} (p95 ${p95(expands).toFixed(1)}) | ` +
      `${expand.toFixed(1)} | ms | goal 150 ms (${(expand / 150).toFixed(2)}×) |`,
  )
  console.log(
    `| file tree: scroll frame time in it, median of ${frames.length} frames (p95 ${p95(frames).toFixed(1)}) | ` +
      `${frame.toFixed(1)} | ms | goal 16.7 ms (${(frame / 16.7).toFixed(2)}×) |`,
  )
} finally {
  await opened.close()
  await host.stop()
  await rm(ws, { recursive: true, force: true })
}
