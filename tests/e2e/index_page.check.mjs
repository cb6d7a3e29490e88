// The built index page against the shell's rules: head order, the policy, no inline code; and the
// files of the build: the page starts only what the first screen needs, the rest is loaded from it.
import assert from 'node:assert/strict'
import { readFileSync, readdirSync } from 'node:fs'
import path from 'node:path'
import { after, test } from 'node:test'
import { Window } from 'happy-dom'
import { sourceDir } from './harness.mjs'

const dist = path.join(sourceDir, 'dist')
const html = readFileSync(path.join(dist, 'index.html'), 'utf8')
const policy = readFileSync(path.join(sourceDir, 'config/content-security-policy.txt'), 'utf8')
const window = new Window()
window.document.write(html)
const doc = window.document
after(() => window.happyDOM.close())

test('the policy file holds the 702-character policy on one line', () => {
  assert.equal(policy.length, 702)
  assert.doesNotMatch(policy, /[\r\n]/)
  assert.ok(policy.startsWith("default-src 'self' ipc:"))
  assert.ok(policy.includes("script-src 'self' 'unsafe-eval' http://localhost:*;"))
})

test('document is html with lang zh-CN and the body holds only the empty #app', () => {
  assert.match(html, /^<!doctype html>/i)
  assert.equal(doc.documentElement.getAttribute('lang'), 'zh-CN')
  const body = [...doc.body.children]
  assert.equal(body.length, 1)
  assert.equal(body[0].tagName, 'DIV')
  assert.equal(body[0].id, 'app')
  assert.equal(body[0].innerHTML, '')
})

test('head elements come in the shell order', () => {
  const head = [...doc.head.children]
  const describe = (el) => {
    const a = (n) => el.getAttribute(n)
    switch (el.tagName) {
      case 'META':
        if (a('charset')) return `meta charset=${a('charset')}`
        if (a('name')) return `meta ${a('name')}=${a('content')}`
        return `meta http-equiv=${a('http-equiv')}`
      case 'TITLE':
        return `title ${el.textContent}`
      case 'SCRIPT':
        return `script type=${a('type')} crossorigin=${a('crossorigin')} src=${a('src')?.replace(/-[\w-]{8}\./, '-HASH.')}`
      case 'LINK':
        return `link ${a('rel')} crossorigin=${a('crossorigin')} href=${a('href')?.replace(/-[\w-]{8}\./, '-HASH.')}`
      default:
        return el.tagName
    }
  }
  assert.deepEqual(head.map(describe), [
    'meta charset=UTF-8',
    'meta viewport=width=device-width, initial-scale=1.0',
    'meta http-equiv=Content-Security-Policy',
    'title Velto',
    'script type=module crossorigin= src=/assets/index-HASH.js',
    'link modulepreload crossorigin= href=/assets/vue-HASH.js',
    'link stylesheet crossorigin= href=/assets/index-HASH.css',
  ])
  assert.equal(head[2].getAttribute('content'), policy)
})

test('no inline script or style anywhere', () => {
  assert.equal(doc.querySelectorAll('style').length, 0)
  assert.equal(doc.querySelectorAll('[style]').length, 0)
  for (const script of doc.querySelectorAll('script')) {
    assert.ok(script.getAttribute('src'), 'every script has a src')
    assert.equal(script.textContent.trim(), '')
  }
  assert.doesNotMatch(html, /\son[a-z]+=/i, 'no inline event handler attributes')
})

// The chunks a script names: those it imports before it runs, and those it loads later.
function references(file) {
  const text = readFileSync(path.join(dist, file), 'utf8')
  const found = (pattern) => new Set([...text.matchAll(pattern)].map((m) => `/assets/${m[1]}`))
  return {
    before: found(/(?:\bfrom|\bimport)\s*"\.\/([\w-]+\.js)"/g),
    // Dynamic imports, the preload lists beside them and worker addresses.
    later: found(/["'`](?:\.\/|\/?assets\/)([\w-]+\.(?:js|css))["'`]/g),
  }
}

function closure(starts, follow) {
  const seen = new Set(starts)
  for (const file of seen) for (const next of follow(file)) seen.add(next)
  return seen
}

const built = readdirSync(path.join(dist, 'assets')).map((f) => `/assets/${f}`)
const named = [...doc.querySelectorAll('script[src], link[href]')].map((el) => el.getAttribute('src') ?? el.getAttribute('href'))
const scripts = (files) => [...files].filter((f) => f.endsWith('.js'))
const startScripts = closure(scripts(named), (f) => references(f).before)
const chunk = (file) => /^\/assets\/([\w-]+)-[\w-]{8}\.\w+$/.exec(file)?.[1]

test('every file of the build is the page, named by it, or loaded from what it names; each with an eight-character hash', () => {
  for (const file of built) assert.match(file, /^\/assets\/[\w-]+-[\w-]{8}\.(js|css)$/)
  assert.equal(built.filter((f) => f.endsWith('.css')).length, 1)
  for (const file of named) assert.ok(built.includes(file), `${file} is built`)
  const reached = closure(named, (f) => (f.endsWith('.js') ? [...references(f).before, ...references(f).later] : []))
  assert.deepEqual([...reached].sort(), [...built].sort())
})

test('the start runs only the application script and Vue; the libraries of other views wait for them', () => {
  assert.deepEqual([...startScripts].map(chunk).sort(), ['index', 'vue'])
  const chunks = built.map(chunk)
  for (const name of ['codemirror', 'xterm', 'hljs', 'hljs-rust', 'marked', 'dompurify', 'lang-javascript', 'lang-markdown', 'SettingsView', 'TerminalPanel', 'PdfViewer'])
    assert.ok(chunks.includes(name), `a chunk ${name} of its own`)
  // The code editor runs without any language: each comes alone with the first file of it, so
  // opening a TypeScript file loads no Python.
  const before = (name) => [...closure([built.find((f) => chunk(f) === name)], (f) => references(f).before)].map(chunk)
  assert.deepEqual(before('CodeEditor').filter((name) => name.startsWith('lang-')), [])
  // The Markdown view's page only sanitises: marked and highlight.js run in its workers.
  assert.deepEqual(before('MarkdownEditor').filter((name) => name === 'marked' || name.startsWith('hljs')), [])
  assert.deepEqual(
    [...closure([built.find((f) => chunk(f) === 'lang-javascript')], (f) => references(f).before)].map(chunk).sort(),
    ['codemirror', 'lang-javascript'],
  )
})

// The message tables as the build writes them into the start's scripts: the argument of each
// `JSON.parse` with a string literal, read as that literal.
function builtMessageTables() {
  const tables = []
  for (const file of scripts(startScripts)) {
    const text = readFileSync(path.join(dist, file), 'utf8')
    for (const m of text.matchAll(/JSON\.parse\((['"`])/g)) {
      let end = m.index + m[0].length
      while (text[end] !== m[1]) end += text[end] === '\\' ? 2 : 1
      const table = JSON.parse(new Function(`return ${text.slice(m.index + m[0].length - 1, end + 1)}`)())
      if (table && typeof table === 'object' && 'common' in table) tables.push(table)
    }
  }
  return tables
}

test('the messages of both languages ship compiled: no message is left as text for the page to compile', () => {
  const tables = builtMessageTables()
  assert.equal(tables.length, 2)
  const leaves = (node, at) =>
    Object.entries(node).flatMap(([key, value]) => (typeof value === 'object' && value !== null && !('t' in value) ? leaves(value, `${at}.${key}`) : [[`${at}.${key}`, value]]))
  for (const table of tables) {
    const messages = leaves(table, '')
    assert.ok(messages.length > 400)
    assert.deepEqual(messages.filter(([, value]) => typeof value?.t !== 'number').map(([key]) => key), [])
  }
})
