// No edit is lost and no other file is touched, against real files, a real Git repository and the
// test host. Saving, reloading and closing: stale tabs, quitting, switching folders, the diff editor
// and the palette's save-all. The tree, the editor drop, settings and search: a file dropped on the
// editor opens rather than pastes its text; a bulk delete closes only the tabs of what it deleted
// and never takes the project folder; tabs follow a renamed or moved folder; refused settings
// values are caught in the page; paths that differ only in case are two entries; a workspace
// change leaves the search panel nothing of the previous workspace.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { commitAll, openPage, startHost, waitFor } from './harness.mjs'

// A one-pixel PNG: what a save must never touch.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64')

describe('saving, reloading and closing: tabs, quitting, folders, the diff editor, save-all', () => {
  let host
  let opened
  let ws
  let other
  // A file whose saves the test host makes fail.
  let unsavable

  const page = () => opened.page
  const file = (name) => path.join(ws, name)
  const disk = (name) => readFile(file(name), 'utf8')
  const git = (...args) => execFileSync('git', args, { cwd: ws, encoding: 'utf8' })
  const tabEl = (p) => page().locator(`.editor-tab[data-tab-id="tab:${p}"]`)
  const dialog = () => page().locator('.confirm-box')

  // The page's editor store, kept on the window in `before`.
  const store = (fn, arg) => page().evaluate(fn, arg)
  const tab = (p) =>
    store((value) => {
      const t = window.__editor.tabs.find((candidate) => candidate.path === value)
      return t && { content: t.content, dirty: t.dirty, conflict: !!t.conflict }
    }, p)
  const workspace = () => store(() => window.__editor.workspacePath)
  const openFile = (p) => store((value) => window.__editor.openFile(value, value.split('/').pop()), p)

  async function open(p) {
    await openFile(p)
    await tabEl(p).waitFor()
    await page().waitForSelector('.code-editor .cm-content')
  }

  // Types at the start of the shown editor, as a person would.
  async function typeAtStart(text) {
    await page().click('.code-editor .cm-content')
    await page().keyboard.press('Control+Home')
    await page().keyboard.type(text)
  }

  async function windowCloses() {
    const ops = (await host.get('/__velto/test/window-ops')).body
    return ops.filter((op) => op === 'close').length
  }

  async function runPaletteEntry(label) {
    await page().evaluate(() => window.dispatchEvent(new CustomEvent('velto:show-command-palette')))
    await page().fill('.palette-input', label)
    await page().press('.palette-input', 'Enter')
  }

  async function showGitRow(rel) {
    await page().click('.activity-git')
    await page().click('.git-refresh')
    await page().locator(`.git-row[data-path="${rel}"] .git-name`).click()
    await page().waitForSelector('.diff-editor .diff-pane-modified .cm-content')
  }

  before(async () => {
    host = await startHost()
    ws = path.join(host.home, 'ws')
    other = path.join(host.home, 'other project')
    await mkdir(ws, { recursive: true })
    await mkdir(other, { recursive: true })
    await writeFile(path.join(other, 'readme.txt'), 'elsewhere\n')
    const files = {
      'notes.txt': 'one\n',
      'conflict.txt': 'base\n',
      'front-a.txt': 'a as opened\n',
      'front-b.txt': 'b\n',
      'watched-clean.txt': 'clean as committed\n',
      'watched-mod.txt': 'modified as committed\n',
      'replace-clean.txt': 'foo in a clean tab\n',
      'replace-mod.txt': 'foo in a modified tab\n',
      'diff-keep.txt': 'k1\nk2\nk3\n',
      'diff-gone.txt': 'g1\ng2\n',
      'diff-tab.txt': 't1\nt2\n',
      'saveall-clean.txt': 'v1\n',
      'saveall-mod.txt': 'm\n',
      'quit.txt': 'q\n',
    }
    for (const [name, text] of Object.entries(files)) await writeFile(file(name), text)
    await writeFile(file('logo.png'), PNG)
    commitAll(ws)
    // Working changes for the diff editor.
    await writeFile(file('diff-keep.txt'), 'k1\nK2\nk3\n')
    await writeFile(file('diff-gone.txt'), 'g1\nG2\n')
    await writeFile(file('diff-tab.txt'), 't1\nT2\n')
    unsavable = file('nnnn-unsavable.txt')
    await writeFile(unsavable, 'cannot be saved\n')
    await host.post('/__velto/test/failing-writes', [unsavable])

    opened = await openPage(host)
    await store(async (dir) => {
      const stores = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s
      window.__editor = stores.get('editor')
      // Auto-save off (a setting a user may choose), so only the road under test writes a file:
      // with it on, leaving the editor for a button would save first.
      await stores.get('settings').updateEditor({ autoSaveInterval: 0, autoSaveOnBlur: false })
      await window.__editor.openWorkspace(dir)
    }, ws)
  })
  after(async () => {
    await opened?.close()
    await host?.stop()
  })

  test('a save after a checkout does not write the old text back: the clean tab takes the file', async () => {
    await open(file('notes.txt'))
    await typeAtStart('edited ')
    await page().keyboard.press('Control+s')
    await waitFor(async () => !(await tab(file('notes.txt'))).dirty, 'the first save')
    assert.equal(await disk('notes.txt'), 'edited one\n')
    git('checkout', '--', 'notes.txt')
    await page().keyboard.press('Control+s')
    await waitFor(async () => (await tab(file('notes.txt'))).content === 'one\n', 'the tab to take the checked-out text')
    assert.equal(await disk('notes.txt'), 'one\n')
    assert.equal((await page().textContent('.code-editor .cm-content')).trim(), 'one')
    assert.deepEqual(await tab(file('notes.txt')), { content: 'one\n', dirty: false, conflict: false })
  })

  test('a modified tab whose file changed elsewhere asks before saving: cancel, reload, overwrite', async () => {
    const p = file('conflict.txt')
    await open(p)
    await typeAtStart('mine ')
    await writeFile(p, 'theirs\n')
    await page().keyboard.press('Control+s')
    await dialog().waitFor({ timeout: 30_000 })
    assert.match(await page().textContent('.confirm-message'), /conflict\.txt/)
    await page().click('.confirm-cancel')
    assert.equal(await disk('conflict.txt'), 'theirs\n')
    assert.deepEqual(await tab(p), { content: 'mine base\n', dirty: true, conflict: true })
    assert.equal(await tabEl(p).locator('.tab-conflict').count(), 1)

    await page().keyboard.press('Control+s')
    await dialog().waitFor({ timeout: 30_000 })
    await page().click('.confirm-alternate')
    await waitFor(async () => (await tab(p)).content === 'theirs\n', 'the reload')
    assert.deepEqual(await tab(p), { content: 'theirs\n', dirty: false, conflict: false })
    assert.equal(await disk('conflict.txt'), 'theirs\n')

    await typeAtStart('again ')
    await writeFile(p, 'theirs, twice\n')
    await page().keyboard.press('Control+s')
    await dialog().waitFor({ timeout: 30_000 })
    // Enter takes the choice that loses nothing, and does not reach the text behind the question.
    assert.equal(await page().evaluate(() => document.activeElement?.className), 'confirm-cancel primary')
    await page().keyboard.press('Enter')
    await dialog().waitFor({ state: 'detached', timeout: 30_000 })
    assert.equal(await disk('conflict.txt'), 'theirs, twice\n')
    assert.deepEqual(await tab(p), { content: 'again theirs\n', dirty: true, conflict: true })
    await page().keyboard.press('Control+s')
    await dialog().waitFor({ timeout: 30_000 })
    await page().click('.confirm-ok')
    await waitFor(async () => !(await tab(p)).dirty, 'the overwrite')
    assert.equal(await disk('conflict.txt'), 'again theirs\n')
    assert.deepEqual(await tab(p), { content: 'again theirs\n', dirty: false, conflict: false })
  })

  test('a clean tab shows its file as it is now when it comes to the front and when the window does', async () => {
    const a = file('front-a.txt')
    await open(a)
    await open(file('front-b.txt'))
    await writeFile(a, 'a after a build\n')
    await tabEl(a).click()
    await waitFor(async () => (await tab(a)).content === 'a after a build\n', 'the tab to take the new text')
    await waitFor(async () => (await page().textContent('.code-editor .cm-content')).includes('a after a build'), 'the editor to show it')
    await writeFile(a, 'a after the terminal\n')
    await page().evaluate(() => window.dispatchEvent(new Event('focus')))
    await waitFor(async () => (await tab(a)).content === 'a after the terminal\n', 'the tab to follow the window focus')
    assert.equal((await tab(a)).dirty, false)
  })

  test('open files follow their file on disk without the focus: a clean tab at once, a modified one is marked', async () => {
    const clean = file('watched-clean.txt')
    const modified = file('watched-mod.txt')
    await open(modified)
    await typeAtStart('mine ')
    await open(clean)
    // As a checkout or a build in a terminal would, with the window never focused again. The
    // times are printed, not bounded: a bound failed on a loaded machine, not on a fault.
    const shown = async (text, what) => {
      const start = Date.now()
      await waitFor(async () => (await page().textContent('.code-editor .cm-content')).includes(text), what, 30_000)
      return Date.now() - start
    }
    await writeFile(clean, 'clean after a build\n')
    const afterWrite = await shown('clean after a build', 'the active clean tab to follow a write')
    git('checkout', '--', 'watched-clean.txt')
    const afterCheckout = await shown('clean as committed', 'the active clean tab to follow a checkout')
    assert.deepEqual(await tab(clean), { content: 'clean as committed\n', dirty: false, conflict: false })
    await writeFile(modified, 'theirs\n')
    const start = Date.now()
    await tabEl(modified).locator('.tab-conflict').waitFor({ timeout: 30_000 })
    const marked = Date.now() - start
    assert.deepEqual(await tab(modified), { content: 'mine modified as committed\n', dirty: true, conflict: true })
    assert.equal(await disk('watched-mod.txt'), 'theirs\n')
    console.log(`# followed the disk in ${afterWrite} ms (write), ${afterCheckout} ms (checkout), marked in ${marked} ms`)
    // Leave nothing modified for the steps after this one.
    await store((p) => window.__editor.reloadTab(`tab:${p}`, true), modified)
  })

  test('replace in files and the diff editor\'s save: clean open tabs follow at once, modified ones are marked', async () => {
    const clean = file('replace-clean.txt')
    const modified = file('replace-mod.txt')
    await open(clean)
    await open(modified)
    await typeAtStart('x ')
    await page().click('.activity-search')
    await page().fill('.search-query', 'foo in a')
    await page().waitForSelector('.result-group')
    await page().fill('.search-replacement', 'bar in a')
    await host.post('/__velto/test/dialog-answers', [true])
    await page().click('.search-replace-all')
    await page().waitForSelector('.search-feedback')
    assert.equal(await disk('replace-clean.txt'), 'bar in a clean tab\n')
    await waitFor(async () => (await tab(clean)).content === 'bar in a clean tab\n', 'the clean tab to take the replaced text')
    await waitFor(async () => (await tab(modified)).conflict, 'the modified tab to be marked')
    assert.deepEqual(await tab(modified), { content: 'x foo in a modified tab\n', dirty: true, conflict: true })
    assert.equal(await disk('replace-mod.txt'), 'bar in a modified tab\n')

    // The working file's own tab is open and clean while its diff is saved.
    const working = file('diff-tab.txt')
    await open(working)
    await showGitRow('diff-tab.txt')
    await page().locator('.hunk-revert-btn').first().click()
    await page().click('.diff-save')
    await page().waitForSelector('.diff-save-status:not(.error)')
    assert.equal(await disk('diff-tab.txt'), 't1\nt2\n')
    await waitFor(async () => (await tab(working)).content === 't1\nt2\n', 'the file tab to take the saved text')
    // Leave nothing modified for the steps after this one.
    await store(async (p) => {
      await window.__editor.closeTab(window.__editor.activeTabId)
      await window.__editor.reloadTab(`tab:${p}`, true)
    }, modified)
  })

  test('the diff editor keeps its edits across tab switches, shows the modified mark and saves on close', async () => {
    await open(file('front-b.txt'))
    await showGitRow('diff-keep.txt')
    const diffId = `special:diff:${ws}/diff-keep.txt`
    const diffTab = page().locator(`.editor-tab[data-tab-id="${diffId}"]`)
    await page().locator('.hunk-revert-btn').first().click()
    await waitFor(async () => (await page().textContent('.diff-pane-modified .cm-content')).includes('k2'), 'the hunk put back')
    await diffTab.locator('.tab-dirty').waitFor({ timeout: 30_000 })
    await tabEl(file('front-b.txt')).click()
    await page().waitForSelector('.code-editor .cm-content')
    await diffTab.click()
    await page().waitForSelector('.diff-pane-modified .cm-content')
    assert.ok((await page().textContent('.diff-pane-modified .cm-content')).includes('k2'), 'the edit survived the switch')
    assert.equal(await diffTab.locator('.tab-dirty').count(), 1)
    assert.equal(await page().locator('.diff-save').count(), 1)
    assert.equal(await disk('diff-keep.txt'), 'k1\nK2\nk3\n')
    await diffTab.locator('.tab-close').click()
    await waitFor(async () => (await disk('diff-keep.txt')) === 'k1\nk2\nk3\n', 'the close to save the diff edits')
    await waitFor(async () => (await diffTab.count()) === 0, 'the diff tab to close')
  })

  test('the diff editor\'s save does not bring back a working file deleted meanwhile', async () => {
    await showGitRow('diff-gone.txt')
    await page().locator('.hunk-revert-btn').first().click()
    await rm(file('diff-gone.txt'))
    await page().click('.diff-save')
    await page().waitForSelector('.diff-save-status.error', { timeout: 30_000 })
    assert.equal((await page().textContent('.diff-save-status')).trim(), '保存失败')
    assert.equal(existsSync(file('diff-gone.txt')), false)
    assert.equal(await page().locator('.diff-save').count(), 1)
    // Closing it cannot save either: the edits go only when the user says so.
    await page().click('.diff-close')
    await dialog().waitFor({ timeout: 30_000 })
    await page().click('.confirm-ok')
    await waitFor(async () => (await page().locator('.diff-editor').count()) === 0, 'the diff tab to close')
    assert.equal(existsSync(file('diff-gone.txt')), false)
  })

  test('the palette\'s "保存全部" writes the modified tabs only, never a clean tab or an image', async () => {
    const clean = file('saveall-clean.txt')
    await open(clean)
    await openFile(file('logo.png'))
    await open(file('saveall-mod.txt'))
    await typeAtStart('edited ')
    // Changed outside while its tab stays in the background.
    await writeFile(clean, 'v2 from outside\n')
    await runPaletteEntry('保存全部')
    await waitFor(async () => (await disk('saveall-mod.txt')) === 'edited m\n', 'the modified tab to be saved')
    // The palette runs its entry from a timer; give the other writes, if any, the time to land.
    await waitFor(async () => !(await tab(file('saveall-mod.txt'))).dirty, 'the save to finish')
    assert.equal(await disk('saveall-clean.txt'), 'v2 from outside\n')
    assert.deepEqual(await readFile(file('logo.png')), PNG)
  })

  test('keys typed just before a tab click land in their own file, with the page slowed down', async () => {
    const a = file('README.md')
    const b = file('commit.c')
    await writeFile(a, 'a:')
    await writeFile(b, 'b:')
    await open(b)
    await open(a)
    await page().click('.code-editor .cm-content')
    await page().keyboard.press('Control+End')
    const box = await tabEl(b).boundingBox()
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2, button: 'left', clickCount: 1 }
    const keys = 'abcdefghijklmnopqrstuvwxyz0123456789'
    const cdp = await page().context().newCDPSession(page())
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 6 })
    try {
      // As a hand types, 20 ms a key, without waiting for the page to take each one; the click
      // 0.3 s after the last.
      const sent = []
      for (const key of keys) {
        sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key, text: key }))
        sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key }))
        await new Promise((resolve) => setTimeout(resolve, 20))
      }
      await new Promise((resolve) => setTimeout(resolve, 300))
      sent.push(cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...at }))
      sent.push(cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...at }))
      await Promise.all(sent)
      await waitFor(async () => (await store(() => window.__editor.activeTabId)) === `tab:${b}`, 'the click on the other tab')
      await waitFor(async () => (await tab(a)).content.length >= 2 + keys.length, 'the typed keys', 20000)
    } finally {
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 })
      await cdp.detach()
    }
    await page().waitForTimeout(300)
    assert.equal((await tab(a)).content, `a:${keys}`)
    assert.deepEqual(await tab(b), { content: 'b:', dirty: false, conflict: false })
    await store((id) => window.__editor.reloadTab(id, true), `tab:${a}`)
  })

  test('a save that fails says so with the native error; closing its tab, or the others, asks', async () => {
    const stay = file('stay.txt')
    await writeFile(stay, 'stay\n')
    await open(stay)
    await open(unsavable)
    await typeAtStart('failing ')
    await page().keyboard.press('Control+s')
    await dialog().waitFor({ timeout: 30_000 })
    assert.equal((await page().textContent('.confirm-title')).trim(), '保存失败')
    assert.match(await page().textContent('.confirm-message'), /Input\/output error/)
    // Both Ctrl+S handlers got the key; one question only.
    assert.equal(await dialog().count(), 1)
    await page().click('.confirm-cancel')
    await dialog().waitFor({ state: 'detached', timeout: 30_000 })

    // The tab's close button, then "close others" from the other tab's menu: each asks, and
    // staying keeps the tab and its edit.
    const closeOthers = async () => {
      await tabEl(stay).click({ button: 'right' })
      await page().click('.tab-menu-item:has-text("关闭其他")')
    }
    const closeButton = async () => {
      await tabEl(unsavable).hover()
      await tabEl(unsavable).locator('.tab-close').click()
    }
    for (const road of [closeButton, closeOthers]) {
      await road()
      await dialog().waitFor({ timeout: 30_000 })
      assert.match(await page().textContent('.confirm-message'), /nnnn.*Input\/output error/)
      assert.equal((await page().textContent('.confirm-alternate')).trim(), '重新保存')
      await page().click('.confirm-cancel')
      await dialog().waitFor({ state: 'detached', timeout: 30_000 })
      assert.deepEqual(await tab(unsavable), { content: 'failing cannot be saved\n', dirty: true, conflict: false })
    }
    // Enter saves again, which fails again and asks again; "不保存" closes it, the edit kept on
    // the closed-tab stack.
    await closeOthers()
    await dialog().waitFor({ timeout: 30_000 })
    await page().keyboard.press('Enter')
    await waitFor(async () => (await dialog().count()) === 1 && (await page().textContent('.confirm-message')).includes('nnnn'), 'the question again')
    await page().click('.confirm-ok')
    await waitFor(async () => (await tab(unsavable)) === undefined, 'the tab to close')
    assert.equal(await readFile(unsavable, 'utf8'), 'cannot be saved\n')
    await page().keyboard.press('Control+Shift+T')
    await waitFor(async () => (await tab(unsavable))?.content === 'failing cannot be saved\n', 'the unsaved tab to come back')
    // Leave it as the later steps expect it: not open.
    await store(async (id) => {
      await window.__editor.reloadTab(id, true)
      await window.__editor.closeTab(id)
    }, `tab:${unsavable}`)
  })

  test('closing the window saves the modified tabs first, and asks before quitting when a save fails', async () => {
    const q = file('quit.txt')
    await open(q)
    await typeAtStart('unsaved ')
    const before = await windowCloses()
    await page().click('.title-close')
    await waitFor(async () => (await windowCloses()) === before + 1, 'the window to close')
    assert.equal(await disk('quit.txt'), 'unsaved q\n')

    await open(unsavable)
    await typeAtStart('kept ')
    await page().click('.title-close')
    await dialog().waitFor({ timeout: 30_000 })
    assert.match(await page().textContent('.confirm-message'), /nnnn/)
    await page().click('.confirm-cancel')
    assert.equal(await windowCloses(), before + 1)
    assert.equal((await tab(unsavable)).dirty, true)
    await page().click('.title-close')
    await dialog().waitFor({ timeout: 30_000 })
    await page().click('.confirm-ok')
    await waitFor(async () => (await windowCloses()) === before + 2, 'the window to close anyway')
  })

  test('opening another folder saves the modified tabs first, and asks when a save fails', async () => {
    const q = file('quit.txt')
    await open(q)
    await typeAtStart('before the switch ')
    // The unsavable tab still holds its edit: the switch asks, and staying keeps everything.
    await host.post('/__velto/test/dialog-answers', [other])
    await runPaletteEntry('打开文件夹')
    await waitFor(async () => (await disk('quit.txt')) === 'before the switch unsaved q\n', 'the modified tab to be saved first')
    await dialog().waitFor({ timeout: 30_000 })
    assert.match(await page().textContent('.confirm-message'), /Ctrl\+Shift\+T/)
    await page().click('.confirm-cancel')
    assert.equal(await workspace(), ws)
    assert.equal((await tab(unsavable)).content, 'kept cannot be saved\n')

    await host.post('/__velto/test/dialog-answers', [other])
    await runPaletteEntry('打开文件夹')
    await dialog().waitFor({ timeout: 30_000 })
    await page().click('.confirm-ok')
    await waitFor(async () => (await workspace()) === other, 'the other folder to open')
    assert.equal(await tab(q), undefined)
    // What could not be saved comes back with its edit from the closed-tab stack.
    await page().keyboard.press('Control+Shift+T')
    await waitFor(async () => (await tab(unsavable))?.content === 'kept cannot be saved\n', 'the unsaved tab to come back')
  })
})

describe('data safety: the tree, the editor drop, settings and search', () => {
  let host
  let opened
  let page
  let ws
  let other
  // Every command the page sends, with its arguments, in order.
  const sent = []

  const at = (rel) => path.join(ws, rel)
  const row = (rel) => page.locator(`.tree-row[data-path="${at(rel)}"]`)
  const tab = (rel) => page.locator(`.editor-tab[data-tab-id="tab:${at(rel)}"]`)
  const dirtyTabs = (rel) => page.locator(`.editor-tab.dirty[data-tab-id="tab:${at(rel)}"]`).count()
  // A row's item: the row and, when the folder is expanded, its children.
  const item = (rel) => page.locator(`.tree-item:has(> .tree-row[data-path="${at(rel)}"])`)
  const session = () => page.evaluate(() => JSON.parse(localStorage.getItem('velto:session:v1') ?? 'null'))
  const messages = async () => (await host.get('/__velto/test/dialogs')).body.filter((d) => d.kind === 'message')

  async function files(entries) {
    for (const [rel, text] of Object.entries(entries)) {
      await mkdir(path.dirname(at(rel)), { recursive: true })
      await writeFile(at(rel), text)
    }
  }

  async function showTree() {
    await page.click('.activity-explorer')
    await page.waitForSelector('.root-row')
  }

  // A step that failed may leave its dialog open; the next one starts without it.
  async function calm() {
    if (await page.locator('.confirm-box').count()) await page.click('.confirm-cancel')
    await page.keyboard.press('Escape')
  }

  async function openInTree(rel) {
    await row(rel).click()
    await tab(rel).waitFor()
    await page.waitForSelector('.cm-content')
  }

  async function typeInEditor(text) {
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type(text)
  }

  async function expand(rel) {
    if (!(await page.locator(`.tree-row[data-path^="${at(rel)}/"]`).count())) await row(rel).locator('.chevron').click()
  }

  // The palette's "open folder" road (its event, then the picker); `typed` goes into the search
  // query just before, in the same task, so that its search is still waiting when the folder opens.
  async function openWorkspace(folder, typed = null) {
    await host.post('/__velto/test/dialog-answers', [folder])
    await page.evaluate((text) => {
      if (text !== null) {
        const query = document.querySelector('.search-query')
        query.value = text
        query.dispatchEvent(new Event('input', { bubbles: true }))
      }
      window.dispatchEvent(new CustomEvent('velto:open-folder'))
    }, typed)
    await waitFor(async () => (await session())?.workspacePath === folder, `${folder} open`)
  }

  before(async () => {
    host = await startHost()
    // Edits stay unsaved while the tree is used: leaving the editor does not save them.
    const editor = { fontFamily: 'Mono', fontSize: 14, tabSize: 4, insertSpaces: true, autoSaveInterval: 60, autoSaveOnBlur: false, largeFileThresholdMb: 5 }
    assert.equal((await host.ipc('update_settings', { args: { editor } })).body.data.editor.autoSaveOnBlur, false)
    ws = path.join(host.home, 'ws')
    other = path.join(host.home, 'other')
    await files({
      'notes.txt': 'notes\n',
      'dropped.txt': 'dropped file\n',
      'gone-a.txt': 'a\n',
      'gone-b.txt': 'b\n',
      'pkg/mod.txt': 'mod\n',
      'pkg/sub/deep.txt': 'deep\n',
      'box/inner.txt': 'inner\n',
      'dest/.keep': '',
      'Case.txt': 'upper\n',
      'case.txt': 'lower\n',
      'Lib/upper.txt': 'U\n',
      'lib/lower.txt': 'L\n',
      'needle.txt': 'a needle here\n',
    })
    await mkdir(other, { recursive: true })
    await writeFile(path.join(other, 'needle.txt'), 'needle elsewhere\n')
    opened = await openPage(host)
    page = opened.page
    page.setDefaultTimeout(15_000)
    page.on('request', (req) => {
      const m = req.url().match(/\/__velto\/ipc\/([\w:|%]+)/)
      if (m && req.method() === 'POST') sent.push({ cmd: decodeURIComponent(m[1]), args: JSON.parse(req.postData() || '{}').args })
    })
    await page.waitForSelector('.file-tree')
    await host.post('/__velto/test/dialog-answers', [ws])
    await page.click('.open-folder-main')
    await row('notes.txt').waitFor()
  })
  after(async () => {
    await opened?.close()
    await host?.stop()
  })

  test('a file dropped on the editor opens in its own tab; the shown text stays as it was', async () => {
    await openInTree('notes.txt')
    const shown = await page.locator('.cm-content').innerText()
    await page.evaluate(
      ([full]) => {
        const data = new DataTransfer()
        const file = new File(['TEXT OF THE DROPPED FILE'], 'dropped.txt', { type: 'text/plain' })
        Object.defineProperty(file, 'path', { value: full })
        data.items.add(file)
        const target = document.querySelector('.cm-content')
        const box = target.getBoundingClientRect()
        const init = { dataTransfer: data, bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 10 }
        target.dispatchEvent(new DragEvent('dragover', init))
        target.dispatchEvent(new DragEvent('drop', init))
      },
      [at('dropped.txt')],
    )
    await page.waitForSelector(`.editor-tab.active[data-tab-id="tab:${at('dropped.txt')}"]`)
    assert.equal(await dirtyTabs('notes.txt'), 0)
    await tab('notes.txt').click()
    await page.waitForSelector('.cm-content')
    assert.equal(await page.locator('.cm-content').innerText(), shown)
    assert.equal(await readFile(at('notes.txt'), 'utf8'), 'notes\n')
  })

  test('a bulk delete closes only the tabs of what it deleted; one holding the project folder is refused', async () => {
    await calm()
    await showTree()
    await openInTree('gone-a.txt')
    await openInTree('gone-b.txt')
    await typeInEditor('unsaved edit')
    await page.waitForSelector(`.editor-tab.dirty[data-tab-id="tab:${at('gone-b.txt')}"]`)
    await row('gone-a.txt').click({ modifiers: ['Control'] })
    // Removed behind the tree's back: its delete fails, and its tab holds the only copy of the edit.
    await rm(at('gone-b.txt'))
    await page.locator('.tree-container').focus()
    await page.keyboard.press('Delete')
    await page.click('.confirm-ok')
    await waitFor(() => !existsSync(at('gone-a.txt')), 'gone-a.txt deleted')
    await tab('gone-a.txt').waitFor({ state: 'detached' })
    assert.equal(await dirtyTabs('gone-b.txt'), 1)

    const seen = (await messages()).length
    // A click on the root row selects it and folds the tree; a second one unfolds it again.
    await page.click('.root-row')
    await page.click('.root-row')
    await row('notes.txt').click({ modifiers: ['Control'] })
    await page.locator('.tree-container').focus()
    await page.keyboard.press('Delete')
    const refusal = await waitFor(async () => (await messages()).slice(seen).at(0), 'the refusal')
    assert.equal(refusal.options.message, '不能删除项目文件夹本身')
    assert.equal(await page.locator('.confirm-box').count(), 0)
    assert.ok(existsSync(at('notes.txt')))
  })

  test('renaming or moving a folder keeps the tabs below it on their files, edits included', async () => {
    await calm()
    await showTree()
    await expand('pkg')
    await expand('pkg/sub')
    await openInTree('pkg/mod.txt')
    await openInTree('pkg/sub/deep.txt')
    await typeInEditor('kept ')
    await row('pkg').click()
    await page.locator('.tree-container').focus()
    await page.keyboard.press('F2')
    await page.locator('.rename-input').fill('renamed')
    await page.keyboard.press('Enter')
    await waitFor(() => existsSync(at('renamed/sub/deep.txt')), 'the folder renamed')
    await tab('renamed/mod.txt').waitFor()
    await page.waitForSelector(`.editor-tab.active[data-tab-id="tab:${at('renamed/sub/deep.txt')}"]`)
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+s')
    await waitFor(async () => (await readFile(at('renamed/sub/deep.txt'), 'utf8')).includes('kept'), 'the edit saved')
    assert.equal(existsSync(at('pkg')), false)

    await expand('box')
    await openInTree('box/inner.txt')
    await row('box').click({ button: 'right' })
    await page.locator('.context-menu-item', { hasText: '剪切' }).click()
    await row('dest').click({ button: 'right' })
    await page.locator('.context-menu-item', { hasText: '粘贴' }).click()
    await waitFor(() => existsSync(at('dest/box/inner.txt')), 'the folder moved')
    await tab('dest/box/inner.txt').waitFor()
  })

  test('a settings number the native side would refuse shows its error and is not sent', async () => {
    await calm()
    await page.click('.activity-settings')
    const fontSize = page.locator('.settings-number').first()
    const input = fontSize.locator('input')
    for (const typed of ['14.5', '-1', '']) {
      await input.fill(typed)
      await input.blur()
      await fontSize.locator('.settings-field-error').waitFor()
      assert.equal(await fontSize.locator('.settings-field-error').innerText(), '请输入 0 到 4294967295 之间的整数')
    }
    assert.equal(sent.filter((c) => c.cmd === 'update_settings' && c.args?.editor).length, 0)
    await input.fill('16')
    await input.blur()
    await fontSize.locator('.settings-field-error').waitFor({ state: 'detached' })
    await waitFor(async () => (await host.ipc('get_settings')).body.data.editor.fontSize === 16, 'font size 16 saved')
    await page.click('.settings-close')
  })

  test('paths that differ only in case are two entries: delete, expand and move act on the one shown', async () => {
    await calm()
    await showTree()
    // The entry listed first is the one a loose comparison would miss for the later one.
    const order = await page.locator('.tree-row').evaluateAll((rows) => rows.map((r) => r.dataset.path))
    const [firstFile, secondFile] = ['Case.txt', 'case.txt'].sort((a, b) => order.indexOf(at(a)) - order.indexOf(at(b)))
    await row(firstFile).click()
    await page.locator('.tree-container').focus()
    await page.keyboard.press('Delete')
    await page.waitForSelector('.confirm-box')
    assert.match(await page.textContent('.confirm-message'), new RegExp(`「${firstFile.replace('.', '\\.')}」`))
    await page.click('.confirm-ok')
    await waitFor(() => !existsSync(at(firstFile)), `${firstFile} deleted`)
    assert.ok(existsSync(at(secondFile)))

    const [firstDir, secondDir] = ['Lib', 'lib'].sort((a, b) => order.indexOf(at(a)) - order.indexOf(at(b)))
    const childOf = { Lib: 'upper.txt', lib: 'lower.txt' }
    await row(secondDir).locator('.chevron').click()
    await item(secondDir).locator(`.tree-row[data-path="${at(`${secondDir}/${childOf[secondDir]}`)}"]`).waitFor()
    assert.equal(await item(firstDir).locator('.tree-children').count(), 0)

    await row(`${secondDir}/${childOf[secondDir]}`).click({ button: 'right' })
    await page.locator('.context-menu-item', { hasText: '剪切' }).click()
    await row(firstDir).click({ button: 'right' })
    await page.locator('.context-menu-item', { hasText: '粘贴' }).click()
    await waitFor(() => existsSync(at(`${firstDir}/${childOf[secondDir]}`)), 'the move between the two folders')
  })

  test('a workspace change leaves the search panel no results, no Replace All and no stray search', async () => {
    await calm()
    // The tab a failed delete kept open (its file gone, its edit unsaved) would make every folder
    // switch ask first; what it is asked is another step's matter, so it goes unsaved here.
    await page.evaluate((p) => {
      document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor').closeTabsByPath(p)
    }, at('gone-b.txt'))
    await page.click('.activity-search')
    // Opening a folder empties the tree's selection; from here on it stays empty.
    await openWorkspace(other)
    const results = async (query, folder) => {
      await page.fill('.search-query', query)
      await waitFor(() => sent.some((c) => c.cmd === 'search_files' && c.args.path === folder && c.args.query === query), `${query} searched`)
      // A search of the folder and its results drawn: a bound for a machine whose every core is busy.
      await page.locator('.result-row').first().waitFor({ timeout: 60_000 })
    }
    await results('needle', other)
    await page.locator('.search-replace-all').waitFor()
    await openWorkspace(ws)
    await waitFor(async () => (await page.locator('.result-row').count()) === 0, 'the previous results cleared')
    assert.equal(await page.locator('.search-replace-all').count(), 0)

    // A search still waiting for the typing to pause when another folder opens is not sent there.
    await results('needle', ws)
    await openWorkspace(other, 'needle here')
    assert.equal(await page.inputValue('.search-query'), '')
    const start = sent.length
    // Typed now, it goes out after anything that was still waiting.
    await results('elsewhere', other)
    const searches = sent.slice(start).filter((c) => c.cmd === 'search_files')
    assert.deepEqual(searches.map((c) => [c.args.path, c.args.query]), [[other, 'elsewhere']])
    const empty = sent.filter((c) => c.cmd === 'search_files' && c.args.query.trim() === '')
    assert.deepEqual(empty, [])
  })
})
