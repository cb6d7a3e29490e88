// Language and theme: switched in the page, remembered across a reload (language in local
// storage, theme in the settings file through update_settings); the settings page's own texts in
// both languages, and the update check of a build that names no update server. The controls and
// labels readable in both themes; the code editor's font size from the settings.
import assert from 'node:assert/strict'
import { writeFile } from 'node:fs/promises'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { openPage, screenshot, startHost, waitFor } from './harness.mjs'

describe('language and theme', () => {
  let host
  let opened

  let mountedAt = 0
  before(async () => {
    host = await startHost()
    opened = await openPage(host)
    mountedAt = Date.now()
  })
  after(async () => {
    await opened?.close()
    await host?.stop()
  })

  const state = () =>
    opened.page.evaluate(() => ({
      // The bottom panel's log tab is there from the start; the log panel only once it is shown.
      log: document.querySelector('.bottom-tab-log')?.textContent?.trim(),
      dark: document.documentElement.classList.contains('dark'),
      theme: document.documentElement.dataset.theme,
      stored: localStorage.getItem('velto_language'),
    }))

  async function savedTheme() {
    const end = Date.now() + 30_000
    for (;;) {
      const r = await host.ipc('get_settings')
      if (r.body?.data?.ui?.theme === 'dark' || Date.now() > end) return r.body?.data?.ui
      await new Promise((res) => setTimeout(res, 50))
    }
  }

  test('starts in Chinese with the light theme', async () => {
    await opened.page.waitForFunction(() => document.documentElement.dataset.theme === 'light')
    assert.deepEqual(await state(), { log: '日志', dark: false, theme: 'light', stored: null })
  })

  // The theme choices and the shortcut names as the page shows them.
  async function settingsTexts() {
    const page = opened.page
    await page.click('.activity-settings')
    await page.click('[data-section="appearance"]')
    const themes = await page.locator('.velto-theme option').allTextContents()
    await page.click('[data-section="shortcuts"]')
    const rows = await page.locator('.shortcut-row').evaluateAll((els) => els.map((el) => el.firstElementChild.textContent.trim()))
    await page.click('.settings-close')
    return { themes: themes.map((text) => text.trim()), rows }
  }

  test('the settings page names its choices as they are; without an update server no check goes out', async () => {
    const { themes, rows } = await settingsTexts()
    assert.deepEqual(themes, ['Light', 'Dark'])
    for (const name of ['全局搜索', '跳转到文件', '跳转到行', '切换行注释']) assert.ok(rows.includes(name), `${name} in ${rows}`)

    const page = opened.page
    await page.click('.activity-settings')
    await page.click('[data-section="about"]')
    await page.click('.check-update-btn')
    const box = await waitFor(async () => {
      const dialogs = (await host.get('/__velto/test/dialogs')).body
      return dialogs.find((d) => d.kind === 'message')
    }, 'the message box')
    // In the interface's language (Chinese here), not the web view's (English), buttons too.
    assert.equal(box.options.message, '此版本未配置更新服务器')
    assert.equal(box.options.okLabel, '确定')
    await page.click('.settings-close')
    // The silent check five seconds after the start asks nothing either (and so logs nothing).
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, mountedAt + 5500 - Date.now())))
    const logged = await page.evaluate(() =>
      document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('log').entries.map((e) => e.message),
    )
    assert.deepEqual(logged.filter((m) => /check_update|\[Update\]/.test(m)), [])
  })

  test('switches at once, and both choices survive a reload', async () => {
    for (const command of ['update_settings', 'get_settings']) assert.ok(await host.serves(command), `the host serves ${command}`)
    // The choices live on the settings page's appearance section.
    await opened.page.click('.activity-settings')
    await opened.page.click('[data-section="appearance"]')
    await opened.page.selectOption('.velto-language', 'en-US')
    await opened.page.selectOption('.velto-theme', 'dark')
    await opened.page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
    assert.deepEqual(await state(), { log: 'Log', dark: true, theme: 'dark', stored: 'en-US' })
    const ui = await savedTheme()
    assert.equal(ui.theme, 'dark')
    assert.equal(ui.language, 'en-US')

    await opened.reload()
    await opened.page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
    assert.deepEqual(await state(), { log: 'Log', dark: true, theme: 'dark', stored: 'en-US' })
    await screenshot(opened, 'e2e-preferences-dark-english')
    assert.deepEqual(opened.consoleErrors, [])
    assert.deepEqual(opened.cspViolations, [])
  })

  test('in English the theme choices read the same and the shortcut names follow', async () => {
    const { themes, rows } = await settingsTexts()
    assert.deepEqual(themes, ['Light', 'Dark'])
    for (const name of ['Global Search', 'Go to File', 'Go to Line', 'Toggle Comment']) assert.ok(rows.includes(name), `${name} in ${rows}`)
  })

  // The English interface shows no Chinese where the texts are not fixed as Chinese: the shortcuts
  // page's heading, the tree's menu, the code editor's find bar; and the find bar follows a switch.
  test('in English the shortcuts heading, the tree menu and the find bar are English too', async () => {
    const page = opened.page
    const chinese = /[\u4e00-\u9fff]/
    await page.click('.activity-settings')
    await page.click('[data-section="shortcuts"]')
    assert.equal((await page.textContent('.shortcut-intro')).trim(), 'Shortcut configuration: the default key bindings are listed below.')
    await page.click('.settings-close')

    const dir = path.join(host.home, 'english')
    await import('node:fs/promises').then((f) => f.mkdir(dir, { recursive: true }))
    const file = path.join(dir, 'find.ts')
    await writeFile(file, 'const found = 1\n')
    await page.evaluate(async ([folder, p]) => {
      const editor = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor')
      await editor.openWorkspace(folder)
      await editor.openFile(p, 'find.ts')
    }, [dir, file])
    await page.locator('.tree-row[data-path$="/find.ts"]').first().click({ button: 'right' })
    const labels = await page.locator('.context-menu-item').allTextContents()
    assert.ok(labels.some((l) => l.includes('Open in File Manager')), labels.join(' | '))
    assert.deepEqual(labels.filter((l) => chinese.test(l)), [])
    await page.keyboard.press('Escape')

    const findBar = async () => {
      await page.click('.cm-content')
      await page.keyboard.press('Control+f')
      await page.waitForSelector('.cm-search')
      return page.$eval('.cm-search', (el) =>
        [el.textContent, ...[...el.querySelectorAll('input')].map((i) => i.placeholder || i.getAttribute('aria-label') || '')].join(' '))
    }
    const english = await findBar()
    for (const word of ['Find', 'Replace', 'Next', 'Previous', 'All', 'Match Case', 'Regexp', 'By Word', 'Replace All'])
      assert.ok(english.includes(word), `${word} in ${english}`)
    assert.doesNotMatch(english, chinese)
    await page.keyboard.press('Escape')

    await page.click('.activity-settings')
    await page.click('[data-section="appearance"]')
    await page.selectOption('.velto-language', 'zh-CN')
    await page.click('.settings-close')
    const chineseBar = await findBar()
    for (const word of ['查找', '替换', '下一个', '上一个', '区分大小写', '全部替换']) assert.ok(chineseBar.includes(word), `${word} in ${chineseBar}`)
    await page.keyboard.press('Escape')
    await page.click('.activity-settings')
    await page.click('[data-section="appearance"]')
    await page.selectOption('.velto-language', 'en-US')
    await page.click('.settings-close')
  })

  // WCAG's contrast ratio of two computed "rgb(…)" colours.
  function contrast(a, b) {
    const luminance = (css) => {
      const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
        const c = Number(v) / 255
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
      })
      return 0.2126 * r + 0.7152 * g + 0.0722 * b
    }
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
    return (hi + 0.05) / (lo + 0.05)
  }

  test('the engine\'s controls follow the chosen theme; selects, language tags and palette keys read at 4.5:1', async () => {
    const page = opened.page
    const colours = (selector) =>
      page.$eval(selector, (el) => {
        const style = getComputedStyle(el)
        return { color: style.color, background: style.backgroundColor, scheme: style.colorScheme, appearance: style.appearance }
      })
    async function look(theme) {
      await page.evaluate(
        (name) => document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('settings').applyTheme(name),
        theme,
      )
      await page.click('.activity-settings')
      await page.click('[data-section="languages"]')
      // The colour transitions run out first.
      await page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition))
      const tag = await colours('.lang-group:not(.lang-future) .lang-tag')
      await page.click('[data-section="appearance"]')
      await page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition))
      const seen = {
        root: await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme),
        select: await colours('.velto-theme'),
        checkbox: await colours('.settings-section input[type="checkbox"]'),
        number: await colours('.settings-section input[type="number"]'),
        tag,
      }
      await page.locator('.activity-bar').click({ position: { x: 5, y: 200 } })
      await page.keyboard.press('Control+Shift+P')
      await page.waitForSelector('.palette-shortcut')
      await page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition))
      seen.key = await colours('.palette-shortcut')
      await screenshot(opened, `e2e-preferences-${theme}-controls`)
      await page.keyboard.press('Escape')
      await page.click('.settings-close')
      return seen
    }

    const dark = await look('dark')
    assert.equal(dark.root, 'dark')
    for (const part of ['select', 'checkbox', 'number']) assert.equal(dark[part].scheme, 'dark', part)
    // The engine paints an unchecked box white even then: the page draws its own, on the dark background.
    assert.equal(dark.checkbox.appearance, 'none')
    assert.ok(contrast(dark.checkbox.background, 'rgb(255, 255, 255)') >= 4.5, dark.checkbox.background)
    for (const part of ['select', 'number', 'tag', 'key']) {
      const ratio = contrast(dark[part].color, dark[part].background)
      assert.ok(ratio >= 4.5, `${part}: ${dark[part].color} on ${dark[part].background} is ${ratio.toFixed(2)}:1`)
    }

    // The light theme as it always was.
    const light = await look('light')
    assert.equal(light.root, 'light')
    assert.equal(light.select.scheme, 'light')
    assert.equal(light.checkbox.appearance, 'auto')
    assert.deepEqual([light.tag.color, light.tag.background], ['rgb(0, 102, 204)', 'rgb(230, 240, 255)'])
    assert.deepEqual([light.key.color, light.key.background], ['rgb(0, 102, 204)', 'rgb(230, 240, 255)'])
    assert.deepEqual([light.select.color, light.select.background], ['rgb(51, 51, 51)', 'rgb(255, 255, 255)'])
  })

  test('the code editor takes its font size from the settings, also after a reload', async () => {
    const page = opened.page
    const file = path.join(host.home, 'sized.ts')
    await writeFile(file, 'export const sized = 1\n')
    const open = () =>
      page.evaluate(
        (p) => document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get('editor').openFile(p, 'sized.ts'),
        file,
      )
    // The size the text is drawn at, and the height of its line (line height 1.5).
    const rendered = () =>
      page.$eval('.cm-line', (line) => ({
        size: getComputedStyle(line).fontSize,
        line: Math.round(line.getBoundingClientRect().height),
      }))
    await open()
    await page.waitForSelector('.cm-line')
    assert.deepEqual(await rendered(), { size: '14px', line: 21 })

    await page.click('.activity-settings')
    await page.click('[data-section="editor"]')
    const field = page.locator('.settings-number', { hasText: 'Font Size' }).locator('input')
    await field.fill('18')
    await field.press('Tab')
    await waitFor(async () => (await host.ipc('get_settings')).body.data.editor.fontSize === 18, 'the stored size')
    // The settings tab in front, the file's editor is built again when it comes back.
    await page.click('.settings-close')
    await page.waitForSelector('.cm-line')
    assert.deepEqual(await rendered(), { size: '18px', line: 27 })

    await opened.reload()
    await open()
    await page.waitForSelector('.cm-line')
    assert.deepEqual(await rendered(), { size: '18px', line: 27 })
  })

  // The page's stores, for the steps a test takes through them.
  const withStores = () =>
    opened.page.evaluate(() => {
      window.__store = (name) => document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.$pinia._s.get(name)
    })
  const updateEditor = (partial) => opened.page.evaluate((p) => window.__store('settings').updateEditor(p), partial)

  // Tab size 8 with spaces, then tabs, a font family and a size: each reaches the editor that is
  // open, without building it again.
  test('the editor follows tab size, tabs or spaces, font family and size at once', async () => {
    const page = opened.page
    const file = path.join(host.home, 'brace.ts')
    await writeFile(file, 'function f() {}\n')
    await withStores()
    await page.evaluate((p) => window.__store('editor').openFile(p, 'brace.ts'), file)
    await page.waitForSelector('.cm-content')
    const typed = async (keys) => {
      // The caret between the braces of the first line.
      await page.evaluate(() => {
        const view = window.__store('editor').activeEditorView
        view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: 'function f() {}\n' }, selection: { anchor: 14 } })
        view.focus()
      })
      for (const key of keys) await page.keyboard.press(key)
      return page.evaluate(() => window.__store('editor').activeEditorView.state.doc.line(2).text)
    }
    await page.evaluate(() => (window.__veltoFirstEditor = document.querySelector('.cm-editor')))

    await updateEditor({ tabSize: 8, insertSpaces: true })
    assert.equal(await typed(['Enter']), ' '.repeat(8), 'a new line inside the brace')
    assert.equal(await typed(['Enter', 'Tab']), ' '.repeat(16), 'Tab on it')
    await updateEditor({ tabSize: 4, insertSpaces: false })
    assert.equal(await typed(['Enter']), '\t')
    assert.equal(await typed(['Enter', 'Tab']), '\t\t')

    await updateEditor({ fontFamily: 'DejaVu Serif', fontSize: 20 })
    const look = () =>
      page.$eval('.cm-line', (line) => ({ family: getComputedStyle(line).fontFamily, size: getComputedStyle(line).fontSize }))
    assert.deepEqual(await look(), { family: '"DejaVu Serif", monospace', size: '20px' })
    // Text that could end the style rule is no family: the built-in list stays.
    await updateEditor({ fontFamily: 'x; color: red', fontSize: 14 })
    assert.deepEqual(await look(), { family: 'Consolas, "Courier New", monospace', size: '14px' })
    assert.ok(await page.evaluate(() => window.__veltoFirstEditor === document.querySelector('.cm-editor')), 'the same editor throughout')
    await updateEditor({ fontFamily: "Consolas, 'Courier New', monospace", tabSize: 4, insertSpaces: true })
  })

  test('an open diff tab follows the font size as plain tabs do', async () => {
    const page = opened.page
    const file = path.join(host.home, 'diffed.ts')
    await writeFile(file, 'const a = 1\nconst b = 3\n')
    await withStores()
    await page.evaluate(
      ([fullPath, repoPath]) =>
        window.__store('editor').openDiffTab({
          fullPath, filePath: 'diffed.ts', repoPath, language: 'ts',
          originalContent: 'const a = 1\nconst b = 2\n', modifiedContent: 'const a = 1\nconst b = 3\n',
        }),
      [file, host.home],
    )
    // The size every line of both panes is drawn at, once the panes are built (they are built
    // again right after the first comparison).
    const sizes = () =>
      page.$$eval('.diff-editor .cm-line', (lines) => [...new Set(lines.filter((l) => l.isConnected).map((l) => getComputedStyle(l).fontSize))].join())
    await waitFor(async () => (await sizes()) === '14px', 'both panes at 14px')
    await updateEditor({ fontSize: 18 })
    await waitFor(async () => (await sizes()) === '18px', 'both panes at 18px')
    await updateEditor({ fontSize: 14 })
    await page.evaluate((id) => window.__store('editor').closeTab(id), `special:diff:${file}`)
    await page.waitForSelector('.diff-editor', { state: 'detached' })
  })

  test('the panel size fields show the sizes a drag left and set the real sizes', async () => {
    const page = opened.page
    const sidebarWidth = () => page.$eval('.sidebar', (el) => Math.round(el.getBoundingClientRect().width))
    const resizer = await page.locator('.sidebar-resizer').boundingBox()
    await page.mouse.move(resizer.x + resizer.width / 2, resizer.y + 200)
    await page.mouse.down()
    await page.mouse.move(300, resizer.y + 210, { steps: 4 })
    await page.mouse.move(420, resizer.y + 220, { steps: 4 })
    await page.mouse.up()
    assert.equal(await sidebarWidth(), 420)
    await waitFor(async () => (await host.ipc('get_settings')).body.data.ui.sidebarWidth === 420, 'the dragged width saved')

    await page.click('.activity-settings')
    await page.click('[data-section="appearance"]')
    const field = (label) => page.locator('.settings-number', { hasText: label }).locator('input')
    const [width, height] = [field(/^(Sidebar Width|侧边栏宽度)/), field(/^(Terminal Height|终端高度)/)]
    assert.equal(await width.inputValue(), '420')
    await width.fill('300')
    await width.press('Tab')
    assert.equal(await sidebarWidth(), 300)
    await height.fill('200')
    await height.press('Tab')
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--terminal-height').trim()), '200px')
    // Beyond the resizer's limit the field shows the size the panel took.
    await width.fill('5000')
    await width.press('Tab')
    assert.equal(await sidebarWidth(), 600)
    assert.equal(await width.inputValue(), '600')
    await waitFor(async () => {
      const ui = (await host.ipc('get_settings')).body.data.ui
      return ui.sidebarWidth === 600 && ui.terminalHeight === 200
    }, 'the sizes saved')
    await page.click('.settings-close')
  })
})

// The reset empties what the settings page does not show; one click must not do that unasked.
describe('reset to default', () => {
  let host
  let opened
  const page = () => opened.page

  before(async () => {
    host = await startHost()
    opened = await openPage(host)
  })
  after(async () => {
    await opened?.close()
    await host?.stop()
  })

  const work = {
    terminalCommands: [{ command: 'make deploy', count: 7, lastUsed: 1700000000000, cwd: '/w', pinned: true }],
    runCommandsByProject: { '/w': [{ id: 'r1', title: 'Deploy', command: 'make deploy', cwd: null }] },
    hooks: {
      onAppStart: { enabled: true, mode: 'parallel', scripts: [{ id: 'h1', name: 'greet', enabled: true, script: 'log("hi")' }] },
      onOpenFolder: { enabled: false, mode: 'parallel', scripts: [] },
    },
    trustedRepositories: ['/w'],
  }
  const kept = async () => {
    const data = (await host.ipc('get_settings')).body.data
    return {
      history: data.terminalCommands.length,
      runButtons: Object.keys(data.runCommandsByProject).length,
      hooks: data.hooks.onAppStart.scripts.length,
      recent: data.recentWorkspaces.length,
      trusted: data.trustedRepositories.length,
      fontSize: data.editor.fontSize,
    }
  }
  const everything = { history: 1, runButtons: 1, hooks: 1, recent: 1, trusted: 1, fontSize: 19 }

  test('asks first in the interface language; Escape, Enter and Cancel keep everything, Reset empties it', async () => {
    const editor = (await host.ipc('get_settings')).body.data.editor
    assert.equal((await host.ipc('update_settings', { args: { ...work, editor: { ...editor, fontSize: 19 } } })).body.ok, true)
    assert.equal((await host.ipc('add_recent_workspace', { args: { path: '/w' } })).body.ok, true)
    assert.deepEqual(await kept(), everything)

    await page().click('.activity-settings')
    const dialog = page().locator('.confirm-box')
    for (const [language, names] of [
      ['zh-CN', ['终端命令历史', '运行按钮', '钩子脚本', '最近打开的文件夹', '受信任的仓库']],
      ['en-US', ['terminal command history', 'run buttons', 'hook scripts', 'recent folders', 'trusted repositories']],
    ]) {
      await page().evaluate((lang) => localStorage.setItem('velto_language', lang), language)
      await page().reload()
      await page().waitForSelector('html[data-velto-mounted="1"]', { state: 'attached' })
      if (!(await page().locator('.settings-reset').count())) await page().click('.activity-settings')
      await page().click('.settings-reset')
      await dialog.waitFor()
      const message = await dialog.locator('.confirm-message').textContent()
      for (const name of names) assert.ok(message.includes(name), `${language}: "${name}" in ${message}`)
      // Cancel has the focus, so Enter takes it too.
      assert.equal(await page().evaluate(() => document.activeElement?.dataset.choice), 'cancel')
      await page().keyboard.press('Enter')
      await dialog.waitFor({ state: 'detached' })
      await page().click('.settings-reset')
      await page().keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      await page().click('.settings-reset')
      await dialog.locator('.confirm-cancel').click()
      await dialog.waitFor({ state: 'detached' })
      assert.deepEqual(await kept(), everything, `${language}: nothing reset unasked`)
    }

    await page().click('.settings-reset')
    await dialog.locator('[data-choice="confirm"]').click()
    await waitFor(async () => (await kept()).fontSize !== 19, 'the reset')
    assert.deepEqual(await kept(), { history: 0, runButtons: 0, hooks: 0, recent: 0, trusted: 0, fontSize: (await kept()).fontSize })
  })
})
