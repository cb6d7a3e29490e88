// The command-line bridge end to end: the real `velto --cli` client, as a separate process, talks
// to the bridge the test host starts (same start-up as the product), and the page reacts.
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises'
import net from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { buildDir, homeDirs, openPage, startHost, waitFor } from './harness.mjs'

const velto = path.join(buildDir, 'velto')

function cli(home, args, cwd = undefined) {
  return new Promise((resolve) => {
    execFile(velto, ['--cli', ...args], { env: { ...process.env, ...homeDirs(home) }, cwd, timeout: 20000 }, (error, stdout, stderr) => {
      resolve({ code: error ? (typeof error.code === 'number' ? error.code : -1) : 0, stdout, stderr })
    })
  })
}

describe('command-line bridge', () => {
  let host
  let opened
  let file

  before(async () => {
    host = await startHost()
    const portFile = path.join(host.home, '.local/share/Velto/cli_port.txt')
    await waitFor(() => stat(portFile).then(() => true, () => false), 'the port file')
    file = path.join(host.home, 'bridge notes.txt')
    await writeFile(file, 'first\r\n')
    opened = await openPage(host)
  })
  after(async () => {
    await opened?.close()
    await host?.stop()
  })

  const page = () => opened.page

  test('the client answers from the running editor', async () => {
    const cases = [
      { args: [], code: 0, stdout: '{\n  "message": "pong: test"\n}\n' },
      { args: ['ping', 'a', 'b'], code: 0, stdout: '{\n  "message": "pong: b"\n}\n' },
      { args: ['open_file', '--path'], code: 1, stderr: "Error: Missing 'path' argument\n" },
      { args: ['no_such_command'], code: 1, stderr: 'Error: Unknown command: no_such_command\n' },
    ]
    for (const c of cases) {
      const r = await cli(host.home, c.args)
      assert.equal(r.code, c.code, `${c.args.join(' ')}: ${r.stderr}`)
      if (c.stdout !== undefined) assert.equal(r.stdout, c.stdout, c.args.join(' '))
      if (c.stderr !== undefined) assert.equal(r.stderr, c.stderr, c.args.join(' '))
    }
  })

  test('a client without the token gets nothing run', async () => {
    const other = await mkdtemp(path.join(tmpdir(), 'velto-bridge-'))
    try {
      // Same port, a token file of its own: the bridge must refuse it.
      const data = path.join(other, '.local/share/Velto')
      await import('node:fs/promises').then((f) => f.mkdir(data, { recursive: true }))
      await writeFile(path.join(data, 'cli_port.txt'), await readFile(path.join(host.home, '.local/share/Velto/cli_port.txt')))
      await writeFile(path.join(data, 'cli_token'), 'f'.repeat(64))
      const r = await cli(other, ['open_file', '--path', file])
      assert.equal(r.code, 1)
      // The bridge refuses the token; the client says that no editor of this user listens there.
      assert.match(r.stderr, /^Error: No Velto editor of this user is listening on port \d+ \(what answers there does not take this user's token\)\n$/)
      await new Promise((r) => setTimeout(r, 300))
      assert.equal(await page().locator('.editor-tab').count(), 0, 'no tab was opened')
    } finally {
      await rm(other, { recursive: true, force: true })
    }
  })

  test('open_file opens a tab and save_all_files saves it', async () => {
    // Given relative to the client's folder, which is not the editor's.
    const r = await cli(host.home, ['open_file', '--path', `./${path.basename(file)}`], host.home)
    assert.equal(r.code, 0, r.stderr)
    const tab = page().locator(`.editor-tab[data-tab-id="tab:${file}"]`)
    await tab.waitFor({ timeout: 30_000 })
    const code = page().locator('.cm-content')
    await code.waitFor()
    await code.click()
    await page().keyboard.press('Control+End')
    await page().keyboard.type('second')
    await waitFor(
      () =>
        page().evaluate((id) => {
          const store = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
          return store.tabs.find((t) => t.id === id)?.dirty === true
        }, `tab:${file}`),
      'the tab to turn dirty',
    )
    const saved = await cli(host.home, ['save_all_files'])
    assert.equal(saved.code, 0, saved.stderr)
    assert.equal(saved.stdout, 'OK\n')
    // The answer comes once the page has written the file.
    assert.equal(await readFile(file, 'utf8'), 'first\r\nsecond')
  })

  test('a save from the bridge that writes nothing does not answer ok', async () => {
    await page().keyboard.type(' third')
    await host.post('/__velto/test/failing-writes', [file])
    try {
      const r = await cli(host.home, ['save_file', '--path', file])
      assert.equal(r.code, 1)
      assert.match(r.stderr, /^Error: “bridge notes\.txt” was not saved: /)
      assert.equal(await readFile(file, 'utf8'), 'first\r\nsecond')
    } finally {
      await host.post('/__velto/test/failing-writes', [])
    }
    // The page tells the failure of a save it was not asked for in a question of its own.
    await page().locator('.confirm-box .confirm-cancel').click()
  })

  test('a stream, a slow client and 130 idle connections hold up no other client', async () => {
    const data = path.join(host.home, '.local/share/Velto')
    const port = Number(await readFile(path.join(data, 'cli_port.txt'), 'utf8'))
    const waiting = []
    const connect = () => {
      const socket = net.connect(port, '127.0.0.1')
      const entry = { socket, ended: false }
      socket.on('error', () => {})
      socket.on('end', () => (entry.ended = true))
      socket.on('close', () => (entry.ended = true))
      waiting.push(entry)
      return new Promise((resolve) => socket.once('connect', resolve))
    }
    // The real client streaming the log, which follows it until stopped.
    const tail = spawn(velto, ['--cli', 'tail_logs'], { env: { ...process.env, ...homeDirs(host.home) } })
    let streamed = ''
    let failed = ''
    tail.stdout.on('data', (d) => (streamed += d))
    tail.stderr.on('data', (d) => (failed += d))
    try {
      await waitFor(() => streamed.startsWith('Listening to logs...'), 'the stream to start')
      await connect()
      waiting[0].socket.write('{"comm') // a slow client, mid-line
      await Promise.all(Array.from({ length: 130 }, connect))
      const r = await cli(host.home, ['ping', 'x', 'good'])
      assert.equal(r.code, 0, r.stderr)
      assert.equal(r.stdout, '{\n  "message": "pong: good"\n}\n')
      assert.equal(waiting.filter((w) => w.ended).length, 0, 'served while the others still wait')
      await host.ipc('log_frontend', { args: { level: 'INFO', message: 'after the good client' } })
      await waitFor(() => streamed.includes('"message":"after the good client"}'), 'the entry on the stream')
      assert.equal(failed, '')
    } finally {
      tail.kill()
      for (const w of waiting) w.socket.destroy()
    }
  })

  // The log panel shows the page's own lines beside the native ones: the bridge's log commands
  // show them too, as the page logs them.
  test('get_logs and tail_logs show the lines the page logs', async () => {
    const tail = spawn(velto, ['--cli', 'tail_logs'], { env: { ...process.env, ...homeDirs(host.home) } })
    let streamed = ''
    tail.stdout.on('data', (d) => (streamed += d))
    try {
      await waitFor(() => streamed.startsWith('Listening to logs...'), 'the stream to start')
      await page().evaluate(() => {
        console.log('[Probe] a line of the page')
        console.warn('[Probe] a warning of the page')
      })
      await waitFor(() => streamed.includes('"message":"[Probe] a warning of the page"'), 'the page\'s lines on the stream')
      const lines = streamed.split('\n').filter((l) => l.includes('[Probe]')).map((l) => JSON.parse(l))
      assert.deepEqual(lines.map((e) => [e.level, e.source, e.message]), [
        ['INFO', 'frontend', '[Probe] a line of the page'],
        ['WARN', 'frontend', '[Probe] a warning of the page'],
      ])
      const r = await cli(host.home, ['get_logs', '--limit', '1000'])
      assert.equal(r.code, 0, r.stderr)
      const messages = JSON.parse(r.stdout).map((e) => e.message)
      assert.ok(messages.includes('[Probe] a line of the page'), messages.join(' | '))
      // Every line the panel shows is among them.
      const shown = await page().evaluate(() =>
        document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('log').entries.map((e) => e.message),
      )
      assert.deepEqual(shown.filter((m) => !messages.includes(m)), [])
    } finally {
      tail.kill()
    }
  })

  test('build_hash needs no running editor', async () => {
    const empty = await mkdtemp(path.join(tmpdir(), 'velto-bridge-'))
    try {
      const r = await cli(empty, ['build_hash'])
      assert.equal(r.code, 0)
      assert.match(r.stdout, /^[0-9a-f]{8}\n$/)
    } finally {
      await rm(empty, { recursive: true, force: true })
    }
  })
})
