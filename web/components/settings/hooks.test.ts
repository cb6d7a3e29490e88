import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, getActivePinia, setActivePinia } from 'pinia'
import { createInterfaceTranslator } from '../../i18n'
import type { HookConfig } from '../../ipc/types'
import { useTransport } from '../../shell'
import { useEditorStore } from '../../stores/editor'
import { useSettingsStore } from '../../stores/settings'
import { copyConfig, hooksToSave, pickedPath, runContext, runOutcome, scriptPreview, withoutScript } from './hooksModel'
import HooksSection from './HooksSection.vue'
import { useFakeTransport } from '../../shell/transport.testing'

describe('hook list editing', () => {
  it.each([
    { given: undefined, want: { enabled: false, mode: 'parallel', scripts: [] } },
    { given: {}, want: { enabled: false, mode: 'parallel', scripts: [] } },
    {
      given: { enabled: true, mode: 'sequential', scripts: [{ id: 'a', name: 'n', enabled: false, script: 's' }] },
      want: { enabled: true, mode: 'sequential', scripts: [{ id: 'a', name: 'n', enabled: false, script: 's' }] },
    },
  ])('copies $given with defaults filled in', ({ given, want }) => {
    expect(copyConfig(given as Partial<HookConfig> | undefined)).toEqual(want)
  })

  it('keeps edits of a copy and of a saved value off the source', () => {
    const stored: HookConfig = {
      enabled: true,
      mode: 'parallel',
      scripts: [{ id: 'a', name: 'one', enabled: true, script: 'x' }],
    }
    const copy = copyConfig(stored)
    copy.scripts[0].name = 'edited'
    expect(stored.scripts[0].name).toBe('one')
    const saved = hooksToSave(copy, copyConfig(null))
    copy.scripts[0].script = 'later'
    expect(saved.onAppStart.scripts[0]).toEqual({ id: 'a', name: 'edited', enabled: true, script: 'x' })
    expect(Object.keys(saved)).toEqual(['onAppStart', 'onOpenFolder'])
  })

  it('removes only the script with the id', () => {
    const scripts = ['a', 'b', 'c'].map((id) => ({ id, name: id, enabled: true, script: '' }))
    expect(withoutScript(scripts, 'b').map((s) => s.id)).toEqual(['a', 'c'])
    expect(withoutScript(scripts, 'zz')).toHaveLength(3)
  })

  it('previews the first 80 characters', () => {
    expect(scriptPreview({ script: 'x'.repeat(200) })).toHaveLength(80)
    expect(scriptPreview({ script: 'short' })).toBe('short')
  })

  it.each([
    { trigger: 'openFolder' as const, workspace: '/w', want: { workspace_path: '/w' } },
    { trigger: 'openFolder' as const, workspace: '', want: {} },
    { trigger: 'appStart' as const, workspace: '/w', want: {} },
  ])('a $trigger run with workspace "$workspace" sends $want', ({ trigger, workspace, want }) => {
    expect(runContext(trigger, workspace)).toEqual(want)
  })

  it.each([
    { answer: { ok: true, data: 'hello' }, want: { text: 'hello', ok: true } },
    { answer: { ok: true, data: '' }, want: { text: 'OK', ok: true } },
    { answer: { ok: true, data: 2 }, want: { text: '2', ok: true } },
    {
      answer: {
        ok: false,
        error: { code: 'HOOK_ERROR', message: 'script failed: x', key: 'HOOK_SCRIPT_FAILED', params: { reason: 'x' } },
      },
      want: { text: '脚本执行失败: x', ok: false },
    },
    { answer: { ok: false }, want: { text: 'error', ok: false } },
  ])('run answer $answer shows $want', ({ answer, want }) => {
    expect(runOutcome(answer, 'OK')).toEqual(want)
  })

  it.each([
    { answer: '/a/b.rhai', want: '/a/b.rhai' },
    { answer: { path: '/a/c.rhai' }, want: '/a/c.rhai' },
    { answer: null, want: null },
    { answer: '', want: null },
  ])('picker answer $answer is $want', ({ answer, want }) => {
    expect(pickedPath(answer)).toBe(want)
  })
})

describe('HooksSection', () => {
  let wrapper: VueWrapper | null = null
  let calls: { cmd: string; payload: { args?: Record<string, unknown>; message?: string } }[]
  let answers: Record<string, () => unknown>

  beforeEach(() => {
    setActivePinia(createPinia())
    calls = []
    answers = {}
    useFakeTransport(async (cmd, payload) => {
      calls.push({ cmd, payload: payload as never })
      return answers[cmd]?.() ?? { ok: true }
    })
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    useTransport(null)
  })

  async function mountSection(openFolderScripts: HookConfig['scripts'] = []) {
    answers.get_settings = () => ({
      ok: true,
      data: {
        editor: {},
        ui: { theme: 'light' },
        terminal: {},
        hooks: { onAppStart: {}, onOpenFolder: { enabled: true, mode: 'sequential', scripts: openFolderScripts } },
      },
    })
    const pinia = createPinia()
    setActivePinia(pinia)
    await useSettingsStore().init()
    wrapper = mount(HooksSection, {
      attachTo: document.body,
      global: { plugins: [pinia, createInterfaceTranslator('en-US')] },
    })
    await flushPromises()
    return wrapper
  }
  const saves = () => calls.filter((c) => c.cmd === 'update_settings')
  const block = (w: VueWrapper, trigger: string) => w.find(`.hooks-block[data-trigger="${trigger}"]`)

  it('adds a script, opens it, and saves it under its trigger', async () => {
    const w = await mountSection()
    await block(w, 'openFolder').find('.hooks-add').trigger('click')
    await flushPromises()
    expect((w.find('.hooks-name-input').element as HTMLInputElement).value).toBe('')
    expect((w.find('.hooks-script-enabled-detail input').element as HTMLInputElement).checked).toBe(true)
    expect((w.find('.hooks-editor').element as HTMLTextAreaElement).placeholder).toMatch(/^\/\/ Rhai script\n/)
    const saved = saves().at(-1)?.payload.args as { hooks: { onOpenFolder: HookConfig; onAppStart: HookConfig } }
    expect(saved.hooks.onOpenFolder.mode).toBe('sequential')
    expect(saved.hooks.onOpenFolder.scripts).toEqual([{ id: expect.any(String), name: '', enabled: true, script: '' }])
    expect(saved.hooks.onAppStart.scripts).toEqual([])
  })

  it.each([
    { accept: false, left: ['a', 'b'], saved: 0 },
    { accept: true, left: ['b'], saved: 1 },
  ])('deleting with the confirmation answered $accept', async ({ accept, left, saved }) => {
    answers['plugin:dialog|message'] = () => accept
    const w = await mountSection([
      { id: 'a', name: 'first', enabled: true, script: 'log("info", "a")' },
      { id: 'b', name: '', enabled: true, script: '' },
    ])
    const rows = () => block(w, 'openFolder').findAll('.hooks-script-row')
    expect(rows().map((r) => [r.find('.hooks-script-name').text(), r.find('.hooks-script-preview').text()])).toEqual([
      ['first', 'log("info", "a")'],
      ['Untitled Script', '(empty)'],
    ])
    await rows()[0].find('.hooks-script-delete').trigger('click')
    await flushPromises()
    expect(calls.filter((c) => c.cmd === 'plugin:dialog|message')[0].payload).toMatchObject({
      message: 'Delete this script?',
      buttons: 'OkCancel',
      defaultButton: 'cancel',
    })
    expect(rows().map((r) => r.attributes('data-script-id'))).toEqual(left)
    expect(saves()).toHaveLength(saved)
    // Neither the delete button nor the check box opens the script.
    expect(w.find('.hooks-editor').exists()).toBe(false)
  })

  it.each([
    {
      script: '  \n\t',
      answer: null,
      sent: null,
      shown: 'Script is empty. Please write a script or load a template via "Example".',
      ok: false,
    },
    { script: '"hi"', answer: { ok: true, data: 'hi' }, sent: { workspace_path: '/w' }, shown: 'hi', ok: true },
    {
      script: 'let x = 1;',
      answer: { ok: true, data: '' },
      sent: { workspace_path: '/w' },
      shown: 'Run succeeded',
      ok: true,
    },
    {
      script: 'nope()',
      answer: {
        ok: false,
        error: {
          code: 'HOOK_ERROR',
          message: 'script failed: Function not found: nope ()',
          key: 'HOOK_SCRIPT_FAILED',
          params: { reason: 'Function not found: nope ()' },
        },
      },
      sent: { workspace_path: '/w' },
      shown: '脚本执行失败: Function not found: nope ()',
      ok: false,
    },
  ])('running $script shows "$shown"', async ({ script, answer, sent, shown, ok }) => {
    if (answer) answers.execute_hook_script = () => answer
    const w = await mountSection([{ id: 'a', name: 'n', enabled: true, script }])
    useEditorStore().workspacePath = '/w'
    await block(w, 'openFolder').find('.hooks-script-row').trigger('click')
    await w.find('.hooks-run').trigger('click')
    await flushPromises()
    const runs = calls.filter((c) => c.cmd === 'execute_hook_script')
    expect(runs.map((c) => c.payload.args?.context)).toEqual(sent ? [sent] : [])
    expect(w.find('.hooks-result-text').text()).toBe(shown)
    expect(w.find('.hooks-result').classes()).toContain(ok ? 'ok' : 'failed')
  })

  it('an example replaces the text without asking and saves it', async () => {
    const w = await mountSection([{ id: 'a', name: 'n', enabled: true, script: 'old text' }])
    await block(w, 'openFolder').find('.hooks-script-row').trigger('click')
    expect(w.find('.hooks-example-sound').exists()).toBe(false)
    await w.find('.hooks-example-git').trigger('click')
    await flushPromises()
    const text = (w.find('.hooks-editor').element as HTMLTextAreaElement).value
    expect(text.split('\n')[0]).toBe('// Example: auto git pull on Git repo')
    expect(text).toContain('shell("git pull", workspace_path)')
    expect(calls.some((c) => c.cmd === 'plugin:dialog|message')).toBe(false)
    const saved = saves().at(-1)?.payload.args as { hooks: { onOpenFolder: HookConfig } }
    expect(saved.hooks.onOpenFolder.scripts[0].script).toBe(text)
  })

  it('keeps the open script and its result while the settings tab stays open; a new opening starts on the list', async () => {
    answers.execute_hook_script = () => ({ ok: true, data: 'out' })
    let w = await mountSection([{ id: 'a', name: 'n', enabled: true, script: '"out"' }])
    const editor = useEditorStore()
    editor.openSettingsTab()
    const remount = async () => {
      w.unmount()
      wrapper = w = mount(HooksSection, {
        attachTo: document.body,
        global: { plugins: [getActivePinia()!, createInterfaceTranslator('en-US')] },
      })
      await flushPromises()
    }
    await remount()
    await block(w, 'openFolder').find('.hooks-script-row').trigger('click')
    await w.find('.hooks-run').trigger('click')
    await flushPromises()
    await remount()
    expect(w.find('.hooks-result-text').text()).toBe('out')

    // A reset while the section was away rebuilds the copies and clears the box.
    answers.reset_settings = () => ({ ok: true, data: { editor: {}, ui: {}, terminal: {} } })
    w.unmount()
    await useSettingsStore().reset()
    await remount()
    expect(w.find('.hooks-editor').exists()).toBe(false)
    expect(w.find('.hooks-result').exists()).toBe(false)

    editor.closeSettingsTab()
    editor.openSettingsTab()
    await remount()
    expect(w.find('.hooks-desc').exists()).toBe(true)
  })
})
