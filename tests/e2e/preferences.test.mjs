// Language and theme: switched in the page, remembered across a reload (language in local
// storage, theme in the settings file through update_settings).
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { openPage, screenshot, startHost } from './harness.mjs'

describe('language and theme', () => {
  let host
  let opened

  before(async () => {
    host = await startHost()
    opened = await openPage(host)
  })
  after(async () => {
    await opened?.close()
    await host?.stop()
  })

  const state = () =>
    opened.page.evaluate(() => ({
      clear: document.querySelector('.log-clear-btn')?.textContent?.trim(),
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
    assert.deepEqual(await state(), { clear: '清空日志', dark: false, theme: 'light', stored: null })
  })

  test('switches at once, and both choices survive a reload', async (t) => {
    if (!(await host.serves('update_settings')) || !(await host.serves('get_settings')))
      return t.skip('this host build has no settings commands yet')
    // The choices live on the settings page's appearance section.
    await opened.page.click('.activity-settings')
    await opened.page.click('[data-section="appearance"]')
    await opened.page.selectOption('.velto-language', 'en-US')
    await opened.page.selectOption('.velto-theme', 'dark')
    await opened.page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
    assert.deepEqual(await state(), { clear: 'Clear Log', dark: true, theme: 'dark', stored: 'en-US' })
    const ui = await savedTheme()
    assert.equal(ui.theme, 'dark')
    assert.equal(ui.language, 'en-US')

    await opened.reload()
    await opened.page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
    assert.deepEqual(await state(), { clear: 'Clear Log', dark: true, theme: 'dark', stored: 'en-US' })
    await screenshot(opened, 'e2e-preferences-dark-english')
    assert.deepEqual(opened.consoleErrors, [])
    assert.deepEqual(opened.cspViolations, [])
  })
})
