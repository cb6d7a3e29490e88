// The terminal panel against real shells in real pseudo terminals: a session starts, takes typed
// input and shows its output, remembers commands, copies with Ctrl+C, follows the panel's size,
// opens from the file tree in a folder, runs a saved run command in its working folder (reusing its
// tab), and closes; the settings page offers the machine's shells.
import assert from 'node:assert/strict'
import { mkdir, realpath, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { openPage, screenshot, startHost, waitFor as until } from './harness.mjs'

describe('terminal panel', () => {
  let host
  let opened
  let page
  let project

  // The pinia stores of the page, by id.
  const store = (id, body) =>
    page.evaluate(
      ([storeId, code]) => {
        const s = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get(storeId)
        return new Function('s', code)(s)
      },
      [id, body],
    )
  const tabs = () => store('terminal', 'return s.tabs.map((t) => ({ ...t }))')
  const activeId = () => store('terminal', 'return s.activeTabId')
  // What an emulator holds, scrollback included, one text line per row.
  const screen = (id) =>
    page.evaluate((sessionId) => {
      const term = window.__velto_terminal_instances.get(sessionId)
      if (!term) return ''
      const buffer = term.buffer.active
      const lines = []
      for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true))
      return lines.join('\n')
    }, id)
  const size = (id) =>
    page.evaluate((sessionId) => {
      const term = window.__velto_terminal_instances.get(sessionId)
      return { cols: term.cols, rows: term.rows }
    }, id)
  const sessions = async () => (await host.ipc('list_terminals')).body.data.map((s) => s.id).sort()

  // The active terminal's line at its cursor, its wrapped rows joined.
  const cursorLine = () =>
    page.evaluate(() => {
      const id = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('terminal').activeTabId
      const buffer = window.__velto_terminal_instances.get(id)?.buffer.active
      if (!buffer) return ''
      let row = buffer.baseY + buffer.cursorY
      const rows = [buffer.getLine(row).translateToString(true)]
      while (row > 0 && buffer.getLine(row).isWrapped) rows.unshift(buffer.getLine(--row).translateToString(true))
      return rows.join('')
    })
  // At a person's pace: the history reads the command from the echoed line when Enter is pressed,
  // so Enter waits for the echo.
  async function typeLine(text) {
    await page.click('.terminal-container')
    await page.keyboard.type(text, { delay: 25 })
    await until(async () => (await cursorLine()).endsWith(text), `the echo of ${JSON.stringify(text)}`)
    await page.keyboard.press('Enter')
  }

  before(async () => {
    // A plain bash without the user's start-up files: the prompt is the default one.
    host = await startHost({ env: { SHELL: '/bin/bash' } })
    project = await realpath(host.home).then((home) => path.join(home, 'project'))
    await mkdir(path.join(project, 'backend'), { recursive: true })
    opened = await openPage(host)
    page = opened.page
    await page.evaluate((folder) => {
      const editor = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
      return editor.openWorkspace(folder)
    }, project)
    await page.waitForSelector('.root-row')
  })
  after(async () => {
    await opened?.close()
    await host?.stop()
  })

  test('the panel opens empty; its new-terminal button starts a shell named after the workspace', async () => {
    await page.click('.status-terminal')
    await page.waitForSelector('.terminal-placeholder')
    await page.click('.terminal-new-btn')
    await page.waitForSelector('.terminal-container .xterm')
    const [tab] = await until(async () => ((await tabs()).length === 1 ? tabs() : null), 'one tab')
    assert.equal(tab.title, 'project')
    assert.equal(path.basename(tab.shell), 'bash')
    assert.deepEqual(await sessions(), [tab.id])
  })

  test('typed input reaches the shell, its output shows, and the command is remembered', async () => {
    const id = await activeId()
    await until(async () => /[$#] ?$/m.test(await screen(id)), 'the prompt')
    await typeLine('echo hello')
    await until(async () => /^hello$/m.test(await screen(id)), 'hello on a line of its own')
    const remembered = await store('terminalCommands', 'return s.commands.map((c) => [c.command, c.cwd])')
    assert.deepEqual(remembered, [['echo hello', project]])
    await page.locator('.command-item .command-text', { hasText: 'echo hello' }).waitFor()
  })

  test('a command picked in the sidebar is typed, not run; Enter runs it and counts it again', async () => {
    const id = await activeId()
    await page.locator('.command-item .command-text', { hasText: 'echo hello' }).click()
    await until(async () => /[$#] echo hello$/m.test(await screen(id)), 'the typed command')
    assert.equal(((await screen(id)).match(/^hello$/gm) ?? []).length, 1)
    await page.keyboard.press('Enter')
    await until(async () => ((await screen(id)).match(/^hello$/gm) ?? []).length === 2, 'a second hello')
    await until(() => store('terminalCommands', 'return s.commands[0].count === 2'), 'count 2')
  })

  test('deleting a remembered command asks first and keeps it on "no"', async () => {
    const id = await activeId()
    await typeLine('echo gone-soon')
    const item = page.locator('.command-item', { hasText: 'echo gone-soon' })
    await item.waitFor()
    const remove = async (answer) => {
      await host.post('/__velto/test/dialog-answers', [answer])
      await item.click({ button: 'right' })
      await page.locator('.context-menu-item', { hasText: '删除' }).click()
    }
    await remove(false)
    await page.waitForTimeout(300)
    assert.equal(await item.count(), 1)
    await remove(true)
    await item.waitFor({ state: 'detached' })
    assert.deepEqual(await store('terminalCommands', 'return s.commands.map((c) => c.command)'), ['echo hello'])
    assert.match(await screen(id), /^gone-soon$/m)
  })

  test('only a command after a prompt is remembered; a double click on one types it once', async () => {
    const id = await activeId()
    const commands = () => store('terminalCommands', 'return s.commands.map((c) => c.command)')
    const before = await commands()
    const promptCount = async () => ((await screen(id)).match(/[$#] ?$/gm) ?? []).length
    // Enter on an empty prompt.
    const prompts = await promptCount()
    await typeLine('')
    await until(async () => (await promptCount()) > prompts, 'a second prompt')
    // A password read without echo.
    const password = "read -s -p 'Password: ' pw; echo; echo read-$((40+2))"
    await typeLine(password)
    await until(async () => /Password: $/m.test(await screen(id)), 'the password prompt')
    await page.keyboard.type('secret-word', { delay: 25 })
    await page.keyboard.press('Enter')
    await until(async () => /^read-42$/m.test(await screen(id)), 'the read done')
    // A line typed inside a full-screen program, prompt-like as it is.
    const fullScreen = "printf '\\033[?1049h'; cat; printf '\\033[?1049l'; echo left-$((40+2))"
    await typeLine(fullScreen)
    const activeBuffer = () => page.evaluate((sid) => window.__velto_terminal_instances.get(sid).buffer.active.type, id)
    await until(async () => (await activeBuffer()) === 'alternate', 'the alternate screen')
    await typeLine('$ typed-inside-cat')
    await until(async () => ((await screen(id)).match(/typed-inside-cat/g) ?? []).length === 2, 'cat repeating the line')
    await page.keyboard.press('Control+D')
    await until(async () => /^left-42$/m.test(await screen(id)), 'back on the normal screen')
    await until(async () => (await commands()).includes(fullScreen), 'the command that started it')
    assert.deepEqual(await commands(), [...before, password, fullScreen])

    await page.locator('.command-item .command-text', { hasText: 'echo hello' }).dblclick()
    await until(async () => /[$#] echo hello$/m.test(await screen(id)), 'the typed command')
    await page.waitForTimeout(300)
    assert.doesNotMatch(await screen(id), /echo hello\s*echo hello/)
    await page.keyboard.press('Control+U')
  })

  test('a line typed faster than the shell echoes it, and one wrapped over rows, are remembered whole', async () => {
    const id = await activeId()
    const { cols } = await size(id)
    const quick = 'echo typed-at-once-without-waiting-for-the-echo'
    const wrapped = `echo ${'w'.repeat(cols + 10)}`
    for (const line of [quick, wrapped]) {
      // At the prompt (the previous command's output done), then no pause at all.
      await until(async () => /[$#] ?$/.test((await screen(id)).trimEnd() + ' '), 'the prompt')
      await page.click('.terminal-container')
      await page.keyboard.type(line)
      await page.keyboard.press('Enter')
      await until(() => store('terminalCommands', 'return s.commands[0]?.command'), 'a remembered command')
      await until(
        async () => (await store('terminalCommands', 'return s.commands.map((c) => c.command)')).includes(line),
        `${line.slice(0, 30)}… remembered whole`,
      )
    }
    const commands = await store('terminalCommands', 'return s.commands.map((c) => c.command)')
    assert.deepEqual(commands.filter((c) => c.startsWith('echo typed') || c.startsWith('echo www')).sort(), [quick, wrapped])
  })

  test('Ctrl+C copies a selection without interrupting; without one the shell gets the interrupt', async () => {
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin })
    const id = await activeId()
    await page.evaluate((sessionId) => {
      const term = window.__velto_terminal_instances.get(sessionId)
      const buffer = term.buffer.active
      for (let row = 0; row < buffer.length; row++)
        if (buffer.getLine(row).translateToString(true) === 'hello') return term.select(0, row, 5)
    }, id)
    await page.evaluate((sessionId) => window.__velto_terminal_instances.get(sessionId).focus(), id)
    await page.keyboard.press('Control+C')
    assert.equal(await until(() => page.evaluate(() => navigator.clipboard.readText()), 'the clipboard'), 'hello')
    await page.waitForTimeout(200)
    assert.doesNotMatch(await screen(id), /\^C/)

    await typeLine('sleep 30')
    await page.keyboard.press('Control+C')
    await until(async () => /\^C\n.*[$#] ?$/m.test(await screen(id)), 'the interrupted sleep and a new prompt')
  })

  test('window shortcuts pressed in the terminal reach the window, not the shell; Escape stays the shell\'s', async () => {
    const id = await activeId()
    await until(async () => /[$#] ?$/.test((await screen(id)).trimEnd() + ' '), 'the prompt')
    await page.click('.terminal-container')
    await page.keyboard.type('echo A', { delay: 25 })
    const line = async () => (await screen(id)).trimEnd().split('\n').at(-1)
    await until(async () => (await line()).endsWith('echo A'), 'the typed line')
    const typed = await line()

    await page.keyboard.press('Alt+F12')
    await until(() => store('terminal', 'return !s.visible'), 'the panel hidden')
    await page.waitForSelector('.bottom-panel', { state: 'hidden' })
    await page.keyboard.press('Alt+F12')
    await page.waitForSelector('.bottom-panel', { state: 'visible' })
    // The panel gives the terminal the focus again once it is shown.
    await until(() => page.evaluate(() => document.activeElement?.classList.contains('xterm-helper-textarea')), 'the terminal focused')
    await page.keyboard.press('Control+Shift+F')
    await page.waitForSelector('.search-panel')
    await page.click('.activity-explorer')
    await page.waitForSelector('.root-row')
    await page.click('.terminal-container')
    await page.waitForTimeout(200)
    assert.equal(await line(), typed)
    await page.keyboard.press('Enter')
    await until(async () => /^A$/m.test(await screen(id)), 'the echo of the line as typed')

    // Escape is not the window's while no settings tab is open: cat shows it as ^[.
    await typeLine('cat -v')
    await page.waitForTimeout(200)
    await page.keyboard.press('Escape')
    await page.keyboard.press('Enter')
    await until(async () => /^\^\[$/m.test(await screen(id)), 'cat echoing the escape')
    await page.keyboard.press('Control+D')
    await until(async () => /[$#] ?$/.test((await screen(id)).trimEnd() + ' '), 'the prompt after cat')
  })

  test('the shell keeps its own Ctrl keys: Ctrl+W deletes a word, not the editor\'s tab; Ctrl+G and Ctrl+S reach the program', async () => {
    const file = path.join(project, 'notes.txt')
    await writeFile(file, 'notes\n')
    await store('editor', `return s.openFile(${JSON.stringify(file)}, 'notes.txt')`)
    await page.waitForSelector(`.editor-tab[data-tab-id="tab:${file}"]`)
    const id = await activeId()
    const prompt = async () => /[$#] ?$/.test((await screen(id)).trimEnd() + ' ')
    await until(prompt, 'the prompt')
    await page.click('.terminal-container')
    await page.keyboard.type('echo keep dropme', { delay: 25 })
    const line = async () => (await screen(id)).trimEnd().split('\n').at(-1)
    await until(async () => (await line()).endsWith('echo keep dropme'), 'the typed line')
    await page.keyboard.press('Control+W')
    await until(async () => (await line()).endsWith('echo keep'), 'the last word deleted')
    await page.keyboard.press('Enter')
    await until(async () => /^keep$/m.test(await screen(id)), 'keep on a line of its own')
    assert.deepEqual(await store('editor', 'return s.tabs.map((t) => t.name)'), ['notes.txt'])

    // cat -v shows the control keys it gets; without flow control Ctrl+S is one of them.
    await typeLine('stty -ixon; cat -v')
    await page.waitForTimeout(200)
    await page.keyboard.press('Control+G')
    await page.keyboard.press('Control+S')
    await page.keyboard.press('Enter')
    await until(async () => /^\^G\^S$/m.test(await screen(id)), 'cat echoing Ctrl+G and Ctrl+S')
    assert.equal(await page.locator('.goto-line-box').count(), 0)
    await page.keyboard.press('Control+D')
    await until(prompt, 'the prompt after cat')

    // Alt+F12 is still the window's: the panel hides and the shell gets nothing.
    const before = await line()
    await page.keyboard.press('Alt+F12')
    await page.waitForSelector('.bottom-panel', { state: 'hidden' })
    await page.keyboard.press('Alt+F12')
    await page.waitForSelector('.bottom-panel', { state: 'visible' })
    await page.waitForTimeout(100)
    assert.equal(await line(), before)
    await store('editor', `return s.closeTab(${JSON.stringify(`tab:${file}`)})`)
  })

  test('a taller panel gives the emulator more rows and the shell sees the new size', async () => {
    const id = await activeId()
    const before = await size(id)
    await page.evaluate(() => document.documentElement.style.setProperty('--terminal-height', '420px'))
    const after = await until(async () => {
      const now = await size(id)
      return now.rows > before.rows ? now : null
    }, 'more rows')
    await typeLine('stty size')
    await until(async () => (await screen(id)).includes(`\n${after.rows} ${after.cols}\n`), `stty size ${after.rows} ${after.cols}`)
  })

  test('the file tree opens a terminal in the chosen folder', async () => {
    await page.locator('.tree-row[data-path$="/backend"]').click({ button: 'right' })
    await page.locator('.context-menu-item', { hasText: '在终端中打开' }).click()
    await until(async () => (await tabs()).length === 2, 'a second tab')
    const id = await activeId()
    await until(async () => /[$#] ?$/m.test(await screen(id)), 'the prompt')
    await typeLine('pwd')
    await until(async () => (await screen(id)).includes(`\n${path.join(project, 'backend')}\n`), 'pwd in backend')
  })

  test('a saved run command runs its lines in its folder and reuses its tab', async () => {
    await page.click('.run-add')
    await page.fill('.run-title-input', 'Greet')
    await page.fill('.run-cwd-input', 'backend')
    await page.fill('.run-command-input', 'pwd\n\n  echo run-$((6*7))')
    await screenshot(opened, 'terminal-run-dialog')
    await page.click('.run-save')
    await page.locator('.run-chip', { hasText: 'Greet' }).click()
    const tab = await until(async () => (await tabs()).find((t) => t.title === 'Greet'), 'the run tab')
    // The folder was typed relative: it is the one inside the workspace.
    await until(async () => {
      const text = await screen(tab.id)
      return text.includes(`\n${path.join(project, 'backend')}\n`) && /^run-42$/m.test(text)
    }, 'pwd and run-42', 10_000)
    assert.equal(await activeId(), tab.id)
    await page.waitForTimeout(300)
    await screenshot(opened, 'terminal-run-command')

    const saved = await store('settings', 'return JSON.parse(JSON.stringify(s.runCommandsByProject))')
    assert.deepEqual(saved[project].map((c) => [c.title, c.command, c.cwd]), [['Greet', 'pwd\n\n  echo run-$((6*7))', 'backend']])

    await page.locator('.run-chip', { hasText: 'Greet' }).click()
    await until(async () => ((await screen(tab.id)).match(/^run-42$/gm) ?? []).length === 2, 'the second run in the same tab')
    assert.equal((await tabs()).filter((t) => t.title === 'Greet').length, 1)
  })

  test('a run command whose folder cannot be entered reports the failure', async () => {
    const count = (await tabs()).length
    await page.evaluate(() =>
      window.dispatchEvent(
        new CustomEvent('velto:run-command', { detail: { command: 'true', cwd: '/nonexistent/folder', title: 'Broken' } }),
      ),
    )
    const shown = await until(async () => {
      const dialogs = (await host.get('/__velto/test/dialogs')).body
      return dialogs.find((d) => d.kind === 'message' && String(d.options.message).startsWith('启动终端失败：'))
    }, 'the failure message')
    assert.match(shown.options.message, /nonexistent/)
    assert.equal((await tabs()).length, count)
  })

  test('closing the tabs ends their sessions; the last one hides the panel', async () => {
    for (const tab of await tabs()) {
      await page.click(`.terminal-tab[data-id="${tab.id}"] .terminal-tab-close`)
      await until(async () => !(await sessions()).includes(tab.id), `session ${tab.id} closed`)
      // The page drops the tab once its own close answer is back, which can come after the listing.
      await until(async () => !(await tabs()).some((t) => t.id === tab.id), `tab ${tab.id} gone`)
    }
    assert.deepEqual(await tabs(), [])
    await until(() => store('terminal', 'return !s.visible'), 'the panel hidden')
    await page.waitForSelector('.bottom-panel', { state: 'hidden' })
  })

  test('a large paste into a program that does not read leaves the editor answering', async () => {
    const created = (await host.ipc('create_terminal', { args: { cwd: project, shell: '/bin/sh' } })).body
    assert.equal(created.ok, true, JSON.stringify(created))
    const id = created.data.id
    try {
      // `sleep` never reads: the terminal's input queue fills after a few kilobytes.
      await host.ipc('write_terminal', { args: { id, data: 'exec sleep 60\n' } })
      const paste = 'echo a line that nobody reads\n'.repeat(70_000) // about 2 MB
      const started = Date.now()
      const written = (await host.ipc('write_terminal', { args: { id, data: paste } })).body
      assert.deepEqual(written, { ok: true, data: true })
      const pong = (await host.ipc('ping', { message: 'still here' })).body
      assert.equal(pong.data, 'pong: still here')
      assert.ok(Date.now() - started < 30_000, 'the paste and the next command answered long before the program ends')
    } finally {
      await host.ipc('close_terminal', { args: { id } })
    }
  })

  test('the settings offer the machine\'s shells first, then the resolved default; a new terminal starts the one picked', async () => {
    const stored = async () => (await host.ipc('get_settings')).body.data.terminal.defaultShell
    await page.click('.activity-settings')
    await page.click('[data-section="terminal"]')
    const options = await until(async () => {
      const found = await page
        .locator('.settings-shell option')
        .evaluateAll((els) => els.map((el) => ({ value: el.value, label: el.textContent.trim() })))
      return found.some((o) => o.value.endsWith('/bash')) && found.some((o) => o.label.includes('/bin/bash')) ? found : null
    }, 'the shells of this machine and the resolved default')
    // /etc/shells first; the stored "cmd.exe" is shown as the shell it stands for ($SHELL here).
    assert.ok(options[0].value.startsWith('/'), JSON.stringify(options))
    assert.deepEqual(options.at(-1), { value: 'cmd.exe', label: '系统默认（/bin/bash）' })
    assert.equal(options.filter((o) => o.value.endsWith('/bash')).length, 1)
    assert.ok(!options.some((o) => o.value === 'powershell.exe'))
    assert.equal(await page.inputValue('.settings-shell'), 'cmd.exe')
    assert.equal(await stored(), 'cmd.exe')
    const dash = options.find((o) => o.value.endsWith('/dash')).value
    await page.selectOption('.settings-shell', dash)
    await until(async () => (await stored()) === dash, 'the picked shell stored')
    await page.click('.settings-close')

    // Without a workspace: the picked shell, in the user's own folder.
    await store('editor', 'return s.closeWorkspace()')
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('velto:new-terminal')))
    const [tab] = await until(async () => ((await tabs()).length === 1 ? tabs() : null), 'a new terminal')
    assert.equal(tab.shell, dash)
    // (dash prints its first prompt once, before the panel listens, and does not redraw it.)
    await typeLine('pwd')
    const homes = [host.home, await realpath(host.home)]
    await until(async () => {
      const text = await screen(tab.id)
      return homes.some((home) => text.includes(`\n${home}\n`))
    }, 'pwd in the home folder')
    assert.deepEqual(opened.consoleErrors, [])
  })
})
