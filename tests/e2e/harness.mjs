// Browser end-to-end harness: the real test host, Debian's Chromium driven by playwright-core.
//
//   import { startHost, openPage, screenshot } from './harness.mjs'
//
//   const host = await startHost()        // velto-testhost with HOME/XDG_* in a fresh temp folder
//   host.url / host.origin / host.token / host.home
//   await host.ipc('ping', { message: 'x' })   // POST /__velto/ipc/<cmd> with the Bearer token:
//                                               // { status, body (parsed JSON on 200, text otherwise) }
//   await host.get('/__velto/test/window-ops') // GET with the Bearer token: { status, headers, body }
//   await host.post('/__velto/test/dialog-answers', [true])
//                                         // answers the next boxes in turn; "hold" keeps a message box
//                                         // open until host.post('/__velto/test/dialog-release', true)
//   const events = host.events()               // collects server-sent events: events.list, events.waitFor(name)
//   await host.stop()                          // ends the host, removes the temp folder
//
//   const page = await openPage(host)     // fresh Chromium profile, visits the tokened URL, waits for
//                                         // <html data-velto-mounted="1">
//   page.page                             // the playwright Page
//   page.consoleErrors / page.cspViolations / page.outsideRequests   // recorded since load
//   page.rejectedCalls                    // command routes the host answered with 400 (kept apart
//                                         // from consoleErrors: the browser logs them as failed loads)
//   page.missingCommands                  // "[IPC] x failed: Command x not found" lines for own
//                                         // commands this host build does not serve yet
//   await host.serves(cmd)                // false when the host answers "Command <cmd> not found"
//                                         // (it sends {} to the command: ask only about harmless ones)
//   await page.invoke(cmd, payload)       // runs web/shell's invoke inside the page (the test host
//                                         // exposes web/shell as window.__VELTO_SHELL__):
//                                         // { ok: true, value } or { ok: false, error }
//   await page.reload()                   // reloads and waits for the mount again
//   await page.close()
//
//   await screenshot(page, 'name')        // ${VELTO_BUILD_DIR}/artifacts/<name>.png
//   homeDirs(home)                        // { HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME } of a home
//   await waitFor(check, 'what', ms)      // polls check() every 50 ms until it gives a truthy value
//                                         // (ms: a bound for a loaded machine, 30 s unless given)
//                                         // (returned); throws "timed out waiting for <what>"
//   commitAll(dir)                        // git init (branch main) with a test author, then every
//                                         // file of dir committed as "first"
//
// Environment: VELTO_BUILD_DIR (holds velto-testhost; default <repo>/build), VELTO_CHROMIUM
// (default /usr/bin/chromium). No request may leave the machine: the browser gets a dead loopback
// proxy for everything but loopback, and every request to another host is recorded.
import { execFileSync, spawn } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { mkdtemp, mkdir, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const here = path.dirname(fileURLToPath(import.meta.url))
export const sourceDir = process.env.VELTO_SOURCE_DIR ?? path.resolve(here, '../..')
export const buildDir = process.env.VELTO_BUILD_DIR ?? path.join(sourceDir, 'build')
const chromiumPath = process.env.VELTO_CHROMIUM ?? '/usr/bin/chromium'

export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // Loopback stays direct; anything else would go to a closed local port and fail.
  '--proxy-server=http://127.0.0.1:9',
]

// The program's own commands as the command client names them. A host built before a module
// lands answers such a command with "Command <name> not found"; the client logs that as an error,
// which is the host's state, not a fault of the page. Any other name stays a fault.
export const ownCommands = new Set(
  [...readFileSync(path.join(sourceDir, 'web/ipc/index.ts'), 'utf8').matchAll(/invokeCommand(?:<[^(]*>)?\('(\w+)'/g)]
    .map((m) => m[1])
    .concat('ping'),
)
const notYetServed = /^\[IPC\] (\w+) failed: Command (\w+) not found$/

function isNotYetServed(text) {
  const m = text.match(notYetServed)
  return Boolean(m && m[1] === m[2] && ownCommands.has(m[1]))
}

const listeningLine = /^velto-testhost listening on (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9a-f]{64})$/

function isLoopback(url) {
  try {
    const { protocol, hostname } = new URL(url)
    if (protocol === 'data:' || protocol === 'blob:' || protocol === 'about:') return true
    return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]'
  } catch {
    return false
  }
}

// Parses a server-sent-event stream into { name, data } records.
function eventCollector(response, abort) {
  const list = []
  const waiters = []
  const decoder = new TextDecoder()
  let buffer = ''
  const settle = () => {
    for (let i = waiters.length - 1; i >= 0; --i) {
      const hit = list.find((e) => e.name === waiters[i].name && !waiters[i].seen.has(e))
      if (hit) {
        waiters[i].resolve(hit)
        waiters.splice(i, 1)
      }
    }
  }
  const pump = (async () => {
    for await (const chunk of response.body) {
      buffer += decoder.decode(chunk, { stream: true })
      let end
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const frame = buffer.slice(0, end)
        buffer = buffer.slice(end + 2)
        let name = 'message'
        const data = []
        for (const line of frame.split('\n')) {
          if (line.startsWith('event:')) name = line.slice(6).trim()
          else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''))
        }
        if (data.length === 0) continue
        list.push({ name, data: JSON.parse(data.join('\n')) })
        settle()
      }
    }
  })().catch(() => {})
  return {
    list,
    waitFor(name, timeoutMs = 30_000) {
      const hit = list.find((e) => e.name === name)
      if (hit) return Promise.resolve(hit)
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no event ${name} within ${timeoutMs} ms`)), timeoutMs)
        waiters.push({ name, seen: new Set(), resolve: (e) => (clearTimeout(timer), resolve(e)) })
      })
    },
    close() {
      abort.abort()
      return pump
    },
  }
}

// HOME and the XDG folders of a home folder, as the test host and our other processes get them.
export function homeDirs(home) {
  return {
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
  }
}

export async function startHost({ args = [], env = {} } = {}) {
  const home = await mkdtemp(path.join(tmpdir(), 'velto-e2e-'))
  const dirs = homeDirs(home)
  await Promise.all(Object.values(dirs).map((d) => mkdir(d, { recursive: true })))
  const child = spawn(path.join(buildDir, 'velto-testhost'), args, {
    env: { ...process.env, ...dirs, NO_COLOR: '1', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  const stderr = []
  child.stderr.on('data', (d) => stderr.push(String(d)))

  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`velto-testhost did not start:\n${stderr.join('')}`)), 60_000)
    const lines = createInterface({ input: child.stdout })
    lines.on('line', (l) => {
      if (listeningLine.test(l)) {
        clearTimeout(timer)
        resolve(l)
      }
    })
    child.on('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`velto-testhost exited with ${code}:\n${stderr.join('')}`))
    })
    child.on('error', (error) => {
      clearTimeout(timer)
      reject(new Error(`velto-testhost could not be started from ${buildDir}: ${error.message}`))
    })
  })
  const [, origin, port, token] = line.match(listeningLine)
  const url = `${origin}/?token=${token}`
  const auth = { Authorization: `Bearer ${token}` }
  const streams = []

  async function request(method, route, body, headers = {}) {
    const init = { method, headers: { ...auth, ...headers } }
    if (body !== undefined) {
      init.body = typeof body === 'string' ? body : JSON.stringify(body)
      init.headers['Content-Type'] ??= 'application/json'
    }
    const response = await fetch(origin + route, init)
    const text = await response.text()
    let parsed = text
    if ((response.headers.get('content-type') ?? '').startsWith('application/json')) parsed = JSON.parse(text)
    return { status: response.status, headers: response.headers, body: parsed }
  }

  return {
    url,
    origin,
    port: Number(port),
    token,
    home,
    stderr,
    get: (route, headers) => request('GET', route, undefined, headers),
    post: (route, body, headers) => request('POST', route, body, headers),
    ipc: (cmd, payload = {}) => request('POST', `/__velto/ipc/${encodeURIComponent(cmd)}`, payload),
    async serves(cmd) {
      const r = await request('POST', `/__velto/ipc/${encodeURIComponent(cmd)}`, {})
      return !(r.status === 400 && r.body === `Command ${cmd} not found`)
    },
    events() {
      const abort = new AbortController()
      const ready = fetch(`${origin}/__velto/events`, { headers: auth, signal: abort.signal })
      const proxy = { list: [], waitFor: null, close: async () => abort.abort() }
      const started = ready.then((r) => Object.assign(proxy, eventCollector(r, abort)))
      proxy.ready = started
      streams.push(proxy)
      return proxy
    },
    async stop() {
      for (const s of streams) await s.close().catch(() => {})
      if (child.exitCode === null) {
        child.kill('SIGTERM')
        await new Promise((resolve) => {
          const timer = setTimeout(() => (child.kill('SIGKILL'), resolve()), 5000)
          child.once('exit', () => (clearTimeout(timer), resolve()))
        })
      }
      await rm(home, { recursive: true, force: true })
    },
  }
}

export async function launchBrowser() {
  const profile = await mkdtemp(path.join(tmpdir(), 'velto-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumArgs,
    viewport: { width: 1200, height: 800 },
  })
  return {
    context,
    async close() {
      await context.close().catch(() => {})
      await rm(profile, { recursive: true, force: true })
    },
  }
}

async function waitForMount(page) {
  await page.waitForSelector('html[data-velto-mounted="1"]', { state: 'attached', timeout: 60_000 })
}

export async function openPage(host, { browser } = {}) {
  const own = browser ? null : await launchBrowser()
  const context = browser?.context ?? own.context
  // A fresh persistent profile opens with one blank page: use it rather than add a second.
  const page = own ? (context.pages()[0] ?? (await context.newPage())) : await context.newPage()
  const record = { consoleErrors: [], cspViolations: [], rejectedCalls: [], missingCommands: [] }

  page.on('console', (msg) => {
    if (msg.type() !== 'error') return
    // The test host answers a rejected call with 400, which the browser reports as a failed load;
    // that is an answer of the command channel, not a fault of the page.
    if (msg.location()?.url?.includes('/__velto/ipc/')) record.rejectedCalls.push(msg.location().url)
    else if (isNotYetServed(msg.text())) record.missingCommands.push(msg.text())
    else record.consoleErrors.push(msg.text())
  })
  page.on('pageerror', (error) => record.consoleErrors.push(String(error)))
  // The browser announces a request the policy then blocks; only one that was not blocked by it
  // counts as having gone out (and the dead proxy would have stopped that one too).
  const outside = new Map()
  page.on('request', (req) => {
    if (!isLoopback(req.url())) outside.set(req, req.url())
  })
  page.on('requestfailed', (req) => {
    if (outside.has(req) && /^csp$|BLOCKED_BY_CSP/.test(req.failure()?.errorText ?? '')) outside.delete(req)
  })
  Object.defineProperty(record, 'outsideRequests', { get: () => [...outside.values()] })
  await page.exposeFunction('__veltoCspViolation', (v) => record.cspViolations.push(v))
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__veltoCspViolation({
        directive: e.effectiveDirective,
        blockedURI: e.blockedURI,
        disposition: e.disposition,
      })
    })
  })
  await page.goto(host.url)
  await waitForMount(page)

  return {
    page,
    host,
    get consoleErrors() {
      return record.consoleErrors
    },
    get cspViolations() {
      return record.cspViolations
    },
    get outsideRequests() {
      return record.outsideRequests
    },
    get rejectedCalls() {
      return record.rejectedCalls
    },
    get missingCommands() {
      return record.missingCommands
    },
    // web/shell's invoke, reached through the module the page itself loaded.
    invoke(cmd, payload = {}) {
      return page.evaluate(
        async ([c, p]) => {
          try {
            return { ok: true, value: await window.__VELTO_SHELL__.invoke(c, p) }
          } catch (error) {
            return { ok: false, error: String(error) }
          }
        },
        [cmd, payload],
      )
    },
    async reload() {
      await page.reload()
      await waitForMount(page)
    },
    async close() {
      await page.close().catch(() => {})
      if (own) await own.close()
    },
  }
}

export async function screenshot(opened, name) {
  const dir = path.join(buildDir, 'artifacts')
  await mkdir(dir, { recursive: true })
  const file = path.join(dir, `${name}.png`)
  await (opened.page ?? opened).screenshot({ path: file })
  return file
}

export async function waitFor(check, what, ms = 30_000) {
  const end = Date.now() + ms
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 50))
  }
}

export function commitAll(dir) {
  const git = (...args) => execFileSync('git', args, { cwd: dir, encoding: 'utf8' })
  git('init', '-q', '-b', 'main')
  git('config', 'user.name', 'Test')
  git('config', 'user.email', 'test@example.invalid')
  git('config', 'commit.gpgsign', 'false')
  git('add', '.')
  git('commit', '-q', '-m', 'first')
}
