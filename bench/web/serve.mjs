// Driver of run.sh: fetches the whole page repeatedly from both servers and prints two rows.
import { spawn } from 'node:child_process'
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'

const [buildDir, sourceDir] = process.argv.slice(2)
process.env.VELTO_BUILD_DIR = buildDir
process.env.VELTO_SOURCE_DIR = sourceDir
const { startHost } = await import(path.join(sourceDir, 'tests/e2e/harness.mjs'))

const dist = path.join(sourceDir, 'dist')
const files = ['/index.html', ...readdirSync(path.join(dist, 'assets')).map((f) => `/assets/${f}`)]
const bytesPerRound = files.reduce((n, f) => n + readFileSync(path.join(dist, f)).length, 0)
const warmup = 5
const rounds = 60

// A request with no answer within this long ends the row as failed instead of holding up the run.
const requestLimitMs = 30_000

async function measure(base, headers) {
  const fetchAll = async () => {
    let bytes = 0
    for (const f of files) {
      const r = await fetch(base + f, { headers, signal: AbortSignal.timeout(requestLimitMs) }).catch((error) => {
        throw new Error(`${base}${f}: no answer within ${requestLimitMs} ms (${error.message})`)
      })
      if (r.status !== 200) throw new Error(`${base}${f}: ${r.status}`)
      bytes += (await r.arrayBuffer()).byteLength
    }
    return bytes
  }
  for (let i = 0; i < warmup; ++i) await fetchAll()
  const start = process.hrtime.bigint()
  for (let i = 0; i < rounds; ++i) {
    const bytes = await fetchAll()
    if (bytes !== bytesPerRound) throw new Error(`${base}: ${bytes} bytes instead of ${bytesPerRound}`)
  }
  const ms = Number(process.hrtime.bigint() - start) / 1e6
  return { perRequest: ms / (rounds * files.length), perMiB: ms / ((rounds * bytesPerRound) / 1048576) }
}

async function startPython(root) {
  const child = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', root], {
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  // It logs every request on its standard error: read it as it comes (only the tail is kept), or
  // the full pipe stops the server in the middle of an answer.
  let stderrTail = ''
  child.stderr.on('data', (d) => {
    stderrTail = (stderrTail + d).slice(-4096)
  })
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`python http.server did not start: ${stderrTail}`)), 10_000)
    // Read to its end, the lines after the port included.
    createInterface({ input: child.stdout }).on('line', (l) => {
      const m = l.match(/port (\d+)/)
      if (m) {
        clearTimeout(timer)
        resolve(Number(m[1]))
      }
    })
  })
  return { base: `http://127.0.0.1:${port}`, stop: () => child.kill('SIGTERM') }
}

const copy = mkdtempSync(path.join(tmpdir(), 'velto-bench-dist-'))
cpSync(dist, copy, { recursive: true })
const host = await startHost()
const python = await startPython(copy)
try {
  const ours = await measure(host.origin, { Authorization: `Bearer ${host.token}` })
  const peer = await measure(python.base, {})
  const n = files.length
  const kib = (bytesPerRound / 1024).toFixed(0)
  const row = (name, mine, theirs, unit) =>
    console.log(`| ${name} | ${mine.toFixed(3)} | ${unit} | ${theirs.toFixed(3)} (${(mine / theirs).toFixed(2)}×) |`)
  row(`web: full page (${n} files, ${kib} KiB) via test host vs raw python http.server, per request`, ours.perRequest, peer.perRequest, 'ms')
  row('web: full page via test host vs raw python http.server, per MiB', ours.perMiB, peer.perMiB, 'ms/MiB')
} finally {
  python.stop()
  await host.stop()
  rmSync(copy, { recursive: true, force: true })
}
