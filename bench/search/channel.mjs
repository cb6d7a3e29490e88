// search_files through the command channel of the test host: from the request to the parsed
// answer, every match in it. Prints "<median ms> <matches> <files> <answer bytes>".
//   node channel.mjs <folder> <query> <regex 0|1> <case 0|1> <whole 0|1> <runs>
import { startHost } from '../../tests/e2e/harness.mjs'

const [folder, query, regex, caseSensitive, wholeWord, runsText] = process.argv.slice(2)
const runs = Number(runsText)
const args = {
  path: folder,
  query,
  regex: regex === '1',
  caseSensitive: caseSensitive === '1',
  wholeWord: wholeWord === '1',
  maxResults: 1_000_000,
}

const host = await startHost()
try {
  const times = []
  let last
  let bytes = 0
  // One untimed call first, as for the in-process rows: the host is a long-running process.
  for (let i = -1; i < runs; i++) {
    const start = performance.now()
    const response = await fetch(`${host.origin}/__velto/ipc/search_files`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ args }),
    })
    const text = await response.text()
    last = JSON.parse(text)
    if (i >= 0) times.push(performance.now() - start)
    bytes = Buffer.byteLength(text)
    if (!last.ok) throw new Error(`search_files failed: ${JSON.stringify(last.error)}`)
  }
  times.sort((a, b) => a - b)
  const median = times[Math.floor(times.length / 2)]
  console.log(`${median.toFixed(1)} ${last.data.total_count} ${last.data.file_count} ${bytes}`)
} finally {
  await host.stop()
}
