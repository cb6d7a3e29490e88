// Language and theme: switched in the page, remembered across a reload (language in local
// storage, theme in the settings file through update_settings); the settings page's own texts in
// both languages, and the update check of a build that names no update server.
import assert from 'node:assert/strict'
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
    const end = Date.now() + 5000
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
    assert.ok(['No update server is configured for this build', '此版本未配置更新服务器'].includes(box.options.message), box.options.message)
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
})
