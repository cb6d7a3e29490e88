// `ping` round trip page → native → page in headless Chromium (web/shell's invoke through the
// test host), median and p99 over 2,000 calls, beside a bare fetch of a static path of the same
// server. Usage: node bench/web/ping.mjs <build dir>. Prints one markdown row per figure.
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
process.env.VELTO_BUILD_DIR = path.resolve(process.argv[2] ?? path.join(sourceDir, 'build'))
process.env.VELTO_SOURCE_DIR ??= sourceDir
const { openPage, startHost } = await import(path.join(sourceDir, 'tests/e2e/harness.mjs'))

const calls = 2000
const host = await startHost()
const opened = await openPage(host)
try {
  const result = await opened.page.evaluate(async (n) => {
    const shell = window.__VELTO_SHELL__
    const time = async (fn) => {
      for (let i = 0; i < 50; ++i) await fn()
      const samples = []
      for (let i = 0; i < n; ++i) {
        const t0 = performance.now()
        await fn()
        samples.push(performance.now() - t0)
      }
      samples.sort((a, b) => a - b)
      return { median: samples[Math.floor(n / 2)], p99: samples[Math.floor(n * 0.99)] }
    }
    let answered = 'answered'
    const ping = await time(() =>
      shell.invoke('ping', { message: 'bench' }).catch((e) => {
        answered = `rejected: ${e}`
      }),
    )
    const bare = await time(() => fetch('/index.html').then((r) => r.arrayBuffer()))
    return { ping, bare, answered }
  }, calls)
  const note = result.answered === 'answered' ? '' : ` (${result.answered})`
  const row = (what, key) =>
    console.log(
      `| web: ping round trip page→native→page, ${what}${note} | ${(result.ping[key] * 1000).toFixed(0)} | µs | ` +
        `bare fetch of /index.html ${(result.bare[key] * 1000).toFixed(0)} (${(result.ping[key] / result.bare[key]).toFixed(2)}×) |`,
    )
  row(`median of ${calls}`, 'median')
  row(`p99 of ${calls}`, 'p99')
} finally {
  await opened.close()
  await host.stop()
}
