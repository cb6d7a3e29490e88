// The built index page against the shell's rules: head order, the policy, no inline code.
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
    'link modulepreload crossorigin= href=/assets/codemirror-HASH.js',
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

// The workers are started by the scripts, not named by the page.
test('the page names exactly the files of the build but its workers, each with an eight-character hash', () => {
  const named = [...doc.querySelectorAll('script[src], link[href]')].map((el) => el.getAttribute('src') ?? el.getAttribute('href'))
  const built = readdirSync(path.join(dist, 'assets')).map((f) => `/assets/${f}`)
  const workers = built.filter((f) => /\.worker-[\w-]{8}\.js$/.test(f))
  assert.deepEqual([...named].sort(), built.filter((f) => !workers.includes(f)).sort())
  assert.deepEqual(workers.map((f) => f.replace(/-[\w-]{8}\.js$/, '')).sort(), ['/assets/codeColours.worker', '/assets/markdownLexing.worker'])
  for (const file of built) assert.match(file, /^\/assets\/(vue|codemirror|index|codeColours\.worker|markdownLexing\.worker)-[\w-]{8}\.(js|css)$/)
  assert.equal(built.filter((f) => f.endsWith('.css')).length, 1)
})
