// search_files through the command channel of the test host: from the request to the parsed
// answer, every match in it. Prints "<median ms> <matches> <files> <answer bytes>".
//   node channel.mjs <folder> <query> <regex 0|1> <case 0|1> <whole 0|1> <runs>
import http from 'node:http'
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

// node:http rather than fetch: fetch's own reading of a large body took several milliseconds
// that are the client's, not the editor's.
function post(host, body) {
  return new Promise((resolve, reject) => {
    const request = http.request(
      `${host.origin}/__velto/ipc/search_files`,
      {
        method: 'POST',
        headers: {
          Authorization: `Bearer ${host.token}`,
          'Content-Type': 'application/json',
          'Content-Length': Buffer.byteLength(body),
        },
      },
      (response) => {
        const chunks = []
        response.on('data', (chunk) => chunks.push(chunk))
        response.on('end', () => resolve(Buffer.concat(chunks)))
        response.on('error', reject)
      },
    )
    request.on('error', reject)
    request.end(body)
  })
}

const host = await startHost()
try {
  const body = JSON.stringify({ args })
  const times = []
  let last
  let bytes = 0
  // One untimed call first, as for the in-process rows: the host is a long-running process.
  for (let i = -1; i < runs; i++) {
    const start = performance.now()
    const answer = await post(host, body)
    last = JSON.parse(answer.toString('utf8'))
    if (i >= 0) times.push(performance.now() - start)
    bytes = answer.length
    if (!last.ok) throw new Error(`search_files failed: ${JSON.stringify(last.error)}`)
  }
  times.sort((a, b) => a - b)
  const median = times[Math.floor(times.length / 2)]
  console.log(`${median.toFixed(1)} ${last.data.total_count} ${last.data.file_count} ${bytes}`)
} finally {
  await host.stop()
}
