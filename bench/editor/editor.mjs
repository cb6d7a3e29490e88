import { mkdir, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { openPage, startHost } from '../../tests/e2e/harness.mjs'

const host = await startHost()
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
try {
  const dir = path.join(host.home, 'bench')
  await mkdir(dir, { recursive: true })
  const lines = []
  for (let i = 1; i <= 100_000; i++) lines.push(`const value${i} = compute(${i}, "${'abcdefgh'.repeat(2)}") // n`)
  let text = lines.join('\n') + '\n'
  const target = 4 * 1024 * 1024
  text = text.length > target ? text : text + '/'.repeat(target - text.length - 1) + '\n'
  const file = path.join(dir, 'big.ts')
  await writeFile(file, text)

  const opened = await openPage(host)
  const page = opened.page
  await page.setViewportSize({ width: 1200, height: 800 })
  const runs = []
  for (let run = 0; run < 3; run++) {
    const ms = await page.evaluate(async (p) => {
      const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
      for (const t of [...store.tabs]) store.closeTab(t.id, { save: false })
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      const start = performance.now()
      await store.openFile(p, 'big.ts')
      for (;;) {
        if (document.querySelector('.cm-line')?.textContent?.startsWith('const value1 ')) break
        await new Promise((r) => requestAnimationFrame(r))
      }
      // The frame holding the first lines has painted when the next frame starts.
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
      return performance.now() - start
    }, file)
    runs.push(ms)
  }
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+End')
  await page.waitForTimeout(300)
  const latencies = await page.evaluate(async () => {
    const content = document.querySelector('.cm-content')
    const out = []
    for (let i = 0; i < 200; i++) {
      const start = performance.now()
      const seen = new Promise((r) => {
        const mo = new MutationObserver(() => {
          mo.disconnect()
          r()
        })
        mo.observe(content, { subtree: true, characterData: true, childList: true })
      })
      document.execCommand('insertText', false, 'a')
      await seen
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
      out.push(performance.now() - start)
    }
    return out
  })
  await opened.close()
  console.log(`| editor: open 4 MiB / 100,000-line file to first paint (best of 3) | ${Math.min(...runs).toFixed(0)} ms | goal < 300 ms |`)
  console.log(`| editor: typing latency in that file, keypress to paint (median of 200) | ${median(latencies).toFixed(1)} ms | goal < 16 ms |`)
} finally {
  await host.stop()
}
