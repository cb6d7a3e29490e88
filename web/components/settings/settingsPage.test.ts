import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createInterfaceTranslator } from '../../i18n'
import { useTransport } from '../../shell'
import { useSettingsStore } from '../../stores/settings'
import { settingsRecord } from '../../stores/settingsRecord.testing'
import { useFakeTransport } from '../../shell/transport.testing'
import { isWholeIn, NUMBER_FIELDS, refusedFields } from './numberFields'
import SettingsView from './SettingsView.vue'

describe('number fields the native side keeps', () => {
  const u32 = NUMBER_FIELDS.editor.fontSize
  it.each([
    { value: 14, kept: true },
    { value: 0, kept: true },
    { value: 4_294_967_295, kept: true },
    { value: 100, kept: true },
    { value: 14.5, kept: false },
    { value: -1, kept: false },
    { value: 4_294_967_296, kept: false },
    { value: '', kept: false },
    { value: '12', kept: false },
    { value: Number.NaN, kept: false },
    { value: null, kept: false },
  ])('$value is kept: $kept', ({ value, kept }) => {
    expect(isWholeIn(value, u32)).toBe(kept)
  })

  it('names every refused field of a section copy', () => {
    const editor = { ...settingsRecord({}).editor, fontSize: 14.5, autoSaveInterval: -1, largeFileThresholdMb: 2 ** 40 }
    expect(refusedFields('editor', editor).map(([field]) => field)).toEqual(['fontSize', 'autoSaveInterval'])
    expect(refusedFields('ui', { ...settingsRecord({}).ui, terminalHeight: '' }).map(([field]) => field)).toEqual([
      'terminalHeight',
    ])
  })
})

describe('the settings page', () => {
  let wrapper: VueWrapper | null = null
  let updates: unknown[]
  let answer: (args: Record<string, unknown>) => unknown
  let asked: string[]
  let stored: Record<string, unknown>

  beforeEach(() => {
    stored = {}
    updates = []
    asked = []
    answer = (args) => settingsRecord(args)
    useFakeTransport(async (cmd, payload) => {
      const args = ((payload as { args?: Record<string, unknown> }).args ?? {}) as Record<string, unknown>
      asked.push(cmd)
      if (cmd === 'get_settings') return { ok: true, data: settingsRecord(stored) }
      if (cmd === 'get_current_version') return { ok: true, data: '1.2.3' }
      if (cmd === 'get_build_hash') return { ok: true, data: 'abc123' }
      if (cmd === 'update_settings') {
        updates.push(JSON.parse(JSON.stringify(args)))
        return { ok: true, data: answer(args) }
      }
      return { ok: true, data: null }
    })
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    useTransport(null)
  })

  async function mountPage() {
    const pinia = createPinia()
    setActivePinia(pinia)
    await useSettingsStore().init()
    wrapper = mount(SettingsView, {
      attachTo: document.body,
      global: { plugins: [pinia, createInterfaceTranslator('en-US')] },
    })
    await flushPromises()
    return wrapper
  }

  const fontSize = (w: VueWrapper) => w.findAll('.settings-number')[0]
  // setValue raises the field's input and change events, as typing and leaving it do.

  it.each([
    { typed: '', shown: 'Enter a whole number from 0 to 4294967295' },
    { typed: '14.5', shown: 'Enter a whole number from 0 to 4294967295' },
    { typed: '-1', shown: 'Enter a whole number from 0 to 4294967295' },
  ])('a font size of "$typed" shows its error and sends nothing; a whole one is sent', async ({ typed, shown }) => {
    const w = await mountPage()
    const input = fontSize(w).find('input')
    await input.setValue(typed)
    await flushPromises()
    expect(fontSize(w).find('.settings-field-error').text()).toBe(shown)
    expect(fontSize(w).classes()).toContain('invalid')
    expect(updates).toEqual([])
    await input.setValue('100')
    await flushPromises()
    expect(fontSize(w).find('.settings-field-error').exists()).toBe(false)
    expect(updates).toEqual([{ editor: { ...settingsRecord({}).editor, fontSize: 100 } }])
  })

  it('a section the native side did not take is named, and the page shows what is saved', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    answer = () => settingsRecord({})
    const w = await mountPage()
    const family = w.find('input[type="text"]')
    await family.setValue('Other Mono')
    await flushPromises()
    expect(w.find('.settings-skipped').text()).toBe(
      'Not saved: the Editor settings were not accepted. The values shown are the saved ones.',
    )
    expect((w.find('input[type="text"]').element as HTMLInputElement).value).toBe('Mono')
    answer = (args) => settingsRecord(args)
    await family.setValue('Other Mono')
    await flushPromises()
    expect(w.find('.settings-skipped').exists()).toBe(false)
  })

  // An entry names the repository by its identity; one of an earlier build is its path alone.
  it('lists the trusted repositories and takes one off the list', async () => {
    const crypt = JSON.stringify({ workTree: '/home/u/crypt', gitDir: '/home/u/crypt/.git', device: 1, inode: 2 })
    stored = { trustedRepositories: [crypt, '/home/u/lfs'] }
    const w = await mountPage()
    await w.find('[data-section="git"]').trigger('click')
    expect(w.find('.settings-heading').text()).toBe('Git')
    expect(w.findAll('.trusted-path').map((p) => p.text())).toEqual(['/home/u/crypt', '/home/u/lfs'])
    await w.findAll('.trusted-remove')[0].trigger('click')
    await flushPromises()
    expect(updates).toEqual([{ trustedRepositories: ['/home/u/lfs'] }])
    expect(w.findAll('.trusted-path').map((p) => p.text())).toEqual(['/home/u/lfs'])
    await w.find('.trusted-remove').trigger('click')
    await flushPromises()
    expect(w.find('.trusted-none').text()).toBe('No repository is trusted')
  })

  it('the About section asks for the version and build hash once, however often it is shown', async () => {
    // The page loads the section's code when it is first shown; compiling it for the test there
    // could outlast the wait on a busy machine, so it is loaded beforehand.
    await import('./AboutSection.vue')
    const w = await mountPage()
    for (const section of ['about', 'editor', 'about']) {
      await w.find(`[data-section="${section}"]`).trigger('click')
      await vi.waitFor(() => expect(w.find('.about-section').exists()).toBe(section === 'about'))
      await flushPromises()
    }
    expect(w.find('.about-version').text()).toBe('Version v1.2.3')
    expect(w.find('.about-hash').text()).toBe('Build Hash: abc123')
    expect(asked.filter((cmd) => cmd === 'get_current_version' || cmd === 'get_build_hash')).toEqual([
      'get_current_version',
      'get_build_hash',
    ])
  })
})
