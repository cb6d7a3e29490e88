// Hook scripts through the real test host: a script of any size or depth answers an error
// while the host lives on, and hooks that take long hold no command worker.
import assert from 'node:assert/strict'
import { mkdir, readdir, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { startHost, waitFor } from './harness.mjs'

const repeated = (part, times) => part.repeat(times)
const complexity = 'Expression exceeds maximum complexity'

// Each of these ended the host with signal 11 (or ran for minutes) before.
const crashes = [
  ['16,000 nested closures', `${repeated('|| ', 16000)}1`, complexity],
  ['an operator chain of 64,000 terms', `1${repeated('+1', 64000)}`, complexity],
  ['a property chain 32,000 long', `let a = #{}; a${repeated('.x', 32000)}`, complexity],
  ['interpolations 20,000 deep', `${repeated('`${', 20000)}1${repeated('}`', 20000)}`, complexity],
  ['switch in switch 20,000 deep', `${repeated('switch 1 { _ => ', 20000)}1${repeated(' }', 20000)}`, complexity],
  ['padding to the largest integer', `"".pad(9223372036854775807, 'x')`, 'Length of string exceeds maximum limit'],
  ['endless recursion', 'fn f(n) { f(n + 1) } f(0)', 'Stack overflow'],
]

describe('hook scripts under the test host', () => {
  let host

  before(async () => {
    host = await startHost()
  })
  after(async () => {
    await host?.stop()
  })

  for (const [what, script, expected] of crashes) {
    test(`${what}: an error, and the host still answers`, async () => {
      const answer = await host.ipc('execute_hook_script', { args: { script } })
      assert.equal(answer.status, 200)
      assert.equal(answer.body.ok, false)
      assert.equal(answer.body.error.code, 'HOOK_ERROR')
      assert.equal(answer.body.error.key, 'HOOK_SCRIPT_FAILED')
      assert.match(answer.body.error.params.reason, new RegExp(expected))
      const ping = await host.ipc('ping', { message: 'alive' })
      assert.deepEqual(ping.body, { ok: true, data: 'pong: alive' })
    })
  }

  test('values nested a million deep are built and freed; stepped ranges start at once', async () => {
    for (const [script, data] of [
      ['let a = []; for i in 0..1000000 { a = [a]; } a.len()', '1'],
      ['let n = 0; for i in range(9223372036854775800, 9223372036854775807, 3) { n += 1 } n', '3'],
      ['let n = -1; for i in range(0, 20000000, 1) { n = i; break; } n', '0'],
    ]) {
      const answer = await host.ipc('execute_hook_script', { args: { script } })
      assert.deepEqual(answer.body, { ok: true, data }, script)
    }
  })

  test('hooks that wait, as many as the command workers, leave the workers free', async () => {
    // As many hooks as there are command workers: run on those workers, they would hold every one.
    const { workers, blocking } = (await host.get('/__velto/test/runtime')).body
    assert.ok(workers > 0 && blocking > 0, JSON.stringify({ workers, blocking }))
    const hooks = Math.max(workers, blocking)
    const dir = path.join(host.home, 'hooks')
    const gate = path.join(dir, 'gate')
    await mkdir(dir, { recursive: true })
    // Each hook marks its start, then waits for the gate.
    const script = `shell("touch '${dir}/started.'$$; while [ ! -e '${gate}' ]; do sleep 0.05; done; echo done", "").stdout`
    const waiting = Array.from({ length: hooks }, () => host.ipc('execute_hook_script', { args: { script } }))
    const within = (promise, ms, what) =>
      Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms))])
    try {
      // The blocking pool is full of running hooks...
      const started = async () => (await readdir(dir)).filter((name) => name.startsWith('started.')).length
      await waitFor(async () => (await started()) >= Math.min(hooks, blocking), `${Math.min(hooks, blocking)} hooks running`, 30_000)
      // ...while every command worker still answers.
      const pings = await within(
        Promise.all(Array.from({ length: workers }, (_, i) => host.ipc('ping', { message: `${i}` }))),
        30_000,
        'ping during the hooks',
      )
      for (const [i, ping] of pings.entries()) assert.deepEqual(ping.body, { ok: true, data: `pong: ${i}` })
      const listing = await within(host.ipc('read_file', { args: { path: path.join(dir, 'missing.txt') } }), 30_000, 'read_file')
      assert.equal(listing.status, 200)
    } finally {
      await writeFile(gate, '')
    }
    for (const answer of await Promise.all(waiting)) assert.deepEqual(answer.body, { ok: true, data: 'done\n' })
  })
})
