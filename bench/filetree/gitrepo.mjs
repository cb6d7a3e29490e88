// A new user's steps on a tree shaped like git's source: open the folder until its rows show
// (the first time in a fresh page, then again after closing it), and expand its 1,195-entry test
// folder to its rows. Beside each, the floor measured in the same run: the same listing asked
// of the test host alone.
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { openPage, startHost } from '../../tests/e2e/harness.mjs'
import { makeGitShapedTree, TEST_FOLDER, TEST_FOLDER_ENTRIES } from './gitshape.mjs'

const RUNS = 5
const sorted = (xs) => [...xs].sort((a, b) => a - b)
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)]
const ms = (x) => x.toFixed(1)

const ws = await mkdtemp(path.join(tmpdir(), 'velto-gitshape-bench-'))
const made = await makeGitShapedTree(ws)
console.error(`generated ${made.files} files, ${made.rootEntries} root entries in ${ws}`)

// Time from the click to a frame that shows `selector`, with the command timings of the span.
async function timeToRows(page, clickSelector, rowSelector) {
  return page.evaluate(
    async ([click, row]) => {
      performance.clearResourceTimings()
      const start = performance.now()
      document.querySelector(click).click()
      await new Promise((resolve) => {
        const check = () => (document.querySelector(row) ? resolve(null) : requestAnimationFrame(check))
        check()
      })
      await new Promise((r) => requestAnimationFrame(() => r(null)))
      const elapsed = performance.now() - start
      const calls = performance
        .getEntriesByType('resource')
        .filter((e) => e.name.includes('/__velto/ipc/') && e.startTime >= start)
        .map((e) => ({
          name: decodeURIComponent(e.name.split('/__velto/ipc/')[1]),
          ms: e.duration,
          from: e.startTime - start,
          to: e.responseEnd - start,
        }))
      return { elapsed, calls }
    },
    [clickSelector, rowSelector],
  )
}

async function channelMs(host, cmd, args) {
  const times = []
  for (let i = -1; i < RUNS; i++) {
    const start = performance.now()
    const r = await host.ipc(cmd, { args })
    if (i >= 0) times.push(performance.now() - start)
    if (r.status !== 200 || !r.body.ok) throw new Error(`${cmd} failed: ${JSON.stringify(r.body)}`)
  }
  return median(times)
}

const firstOpens = []
const laterOpens = []
const repoChecks = []
const expands = []
let listRoot = 0
let listTests = 0
let repoAlone = 0
const testRow = `.tree-row[data-path="${ws}/${TEST_FOLDER}"]`
const firstTestChild = `.tree-row[data-path^="${ws}/${TEST_FOLDER}/"]`
try {
  for (let run = 0; run < RUNS; run++) {
    const host = await startHost()
    const opened = await openPage(host)
    const page = opened.page
    try {
      await page.waitForSelector('.open-folder-main')
      for (const phase of ['first', 'later']) {
        await host.post('/__velto/test/dialog-answers', [ws])
        const { elapsed, calls } = await timeToRows(page, '.open-folder-main', testRow)
        ;(phase === 'first' ? firstOpens : laterOpens).push(elapsed)
        const check = calls.find((c) => c.name === 'git_is_repo')
        if (check) repoChecks.push(check.ms)
        // Where the time went: each command's span from the click, in ms.
        console.error(`${phase} open: ${ms(elapsed)} ms; ` + calls.map((c) => `${c.name} ${ms(c.from)}–${ms(c.to)}`).join(', '))
        if (phase === 'first') {
          // Let the open's own follow-up work end before the folder is closed again.
          await page.waitForTimeout(1000)
          await page.click('.close-folder-btn')
          await page.waitForSelector('.open-folder-main')
        }
      }
      if (run === RUNS - 1) {
        await page.waitForTimeout(1000)
        for (let i = 0; i < RUNS; i++) {
          const { elapsed } = await timeToRows(page, testRow, firstTestChild)
          expands.push(elapsed)
          await page.evaluate((row) => document.querySelector(row).click(), testRow)
          await page.waitForFunction((row) => !document.querySelector(row), firstTestChild)
        }
        listRoot = await channelMs(host, 'read_dir', { path: ws, depth: 1 })
        listTests = await channelMs(host, 'read_dir', { path: `${ws}/${TEST_FOLDER}`, depth: 1 })
        repoAlone = await channelMs(host, 'git_is_repo', { repo_path: ws })
      }
    } finally {
      await opened.close()
      await host.stop()
    }
  }
  const first = median(firstOpens)
  const later = median(laterOpens)
  const expand = median(expands)
  const note = repoChecks.length ? `; git_is_repo during it ${ms(median(repoChecks))} ms, alone ${ms(repoAlone)} ms` : ''
  console.log(`| file tree, git-shaped tree (${made.files} files): open folder → rows, first time in a fresh page, median of ${RUNS} (goal 300 ms${note}) | ${ms(first)} | ms | read_dir of the root alone ${ms(listRoot)} ms (${(first / 300).toFixed(2)}× goal) |`)
  console.log(`| file tree, git-shaped tree: open folder → rows, again after closing it, median of ${RUNS} (goal 300 ms) | ${ms(later)} | ms | read_dir of the root alone ${ms(listRoot)} ms (${(later / 300).toFixed(2)}× goal) |`)
  console.log(`| file tree, git-shaped tree: expand a folder of ${TEST_FOLDER_ENTRIES} entries → rows, median of ${RUNS} (goal 100 ms) | ${ms(expand)} | ms | read_dir of it alone ${ms(listTests)} ms (${(expand / 100).toFixed(2)}× goal) |`)
} finally {
  await rm(ws, { recursive: true, force: true })
}
