// The slowest `ping` answered while a large call is under way through the test host: a 50 MB
// write_file, and update_settings with 20,000 projects. The large call is sent from a worker
// thread, so this thread only pings (one at a time, each timed). Goal: 50 ms. Usage:
// node bench/web/large_calls.mjs <build dir>. Prints one markdown row per call.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { Worker } from 'node:worker_threads'

const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
process.env.VELTO_BUILD_DIR = path.resolve(process.argv[2] ?? path.join(sourceDir, 'build'))
process.env.VELTO_SOURCE_DIR ??= sourceDir
const { startHost } = await import(path.join(sourceDir, 'tests/e2e/harness.mjs'))

// Builds the body and posts it; tells when it starts sending and when the answer came.
const sender = `
const { parentPort, workerData } = require('node:worker_threads')
const { origin, token, command, kind, file } = workerData
let body
if (kind === 'write') {
  body = JSON.stringify({ args: { path: file, content: 'x'.repeat(50 << 20), create_if_not_exists: true } })
} else {
  const projects = {}
  for (let i = 0; i < 20000; ++i) projects['/home/user/projects/project-' + i] = [{ id: 'run-' + i, title: 'Build', command: 'make -j8 all' }]
  body = JSON.stringify({ args: { runCommandsByProject: projects } })
}
const bytes = Buffer.from(body)
parentPort.postMessage({ started: bytes.length })
fetch(origin + '/__velto/ipc/' + command, { method: 'POST', headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' }, body: bytes })
  .then(async (r) => parentPort.postMessage({ status: r.status, text: (await r.text()).slice(0, 80) }))
  .catch((e) => parentPort.postMessage({ status: 0, text: String(e) }))
`

const host = await startHost()
try {
  for (const [what, command, kind] of [
    ['a 50 MB write_file', 'write_file', 'write'],
    ['update_settings with 20,000 projects', 'update_settings', 'settings'],
  ]) {
    const worker = new Worker(sender, {
      eval: true,
      workerData: { origin: host.origin, token: host.token, command, kind, file: path.join(host.home, 'big.txt') },
    })
    let size = 0
    let answer = null
    await new Promise((resolve) => worker.on('message', (m) => (m.started ? ((size = m.started), resolve()) : (answer = m))))
    const times = []
    const start = performance.now()
    while (!answer) {
      const t0 = performance.now()
      const pong = await host.ipc('ping', { message: 'bench' })
      times.push(performance.now() - t0)
      if (pong.status !== 200) throw new Error(`ping: ${pong.status} ${pong.body}`)
    }
    const total = performance.now() - start
    await worker.terminate()
    if (answer.status !== 200) throw new Error(`${command}: ${answer.status} ${answer.text}`)
    times.sort((a, b) => a - b)
    const median = times[Math.floor(times.length / 2)]
    console.log(
      `| web: slowest ping while ${what} (${(size / 1e6).toFixed(1)} MB body) is under way | ${times.at(-1).toFixed(1)} | ms | ` +
        `goal 50; median of ${times.length} pings ${median.toFixed(1)}; the call ${total.toFixed(0)} ms |`,
    )
  }
} finally {
  await host.stop()
}
