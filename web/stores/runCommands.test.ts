import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { useTransport } from '../shell'
import { useEditorStore } from './editor'
import { newRunCommandId, runEnvironment, runFolder, useRunCommandsStore } from './runCommands'
import { useSettingsStore } from './settings'
import { settingsRecord } from './settingsRecord.testing'
import { useFakeTransport } from '../shell/transport.testing'

const record = settingsRecord

let calls: Array<{ cmd: string; args: any }>
let saved: Record<string, unknown>

beforeEach(() => {
  setActivePinia(createPinia())
  calls = []
  saved = {
    runCommandsByProject: {
      '/w': [
        { id: 'run:1:a', title: 'Back', command: 'mvn spring-boot:run', cwd: 'backend' },
        { id: 'run:2:b', title: 'Web', command: 'npm run dev', cwd: null },
      ],
      '/other': [{ id: 'run:3:c', title: 'Other', command: 'make', cwd: null }],
    },
    environment: {
      envVars: [
        { id: 'e1', key: 'JAVA_HOME', value: '/opt/jdk8' },
        { id: 'e2', key: ' JAVA_HOME ', value: ' /opt/jdk17 ' },
        { id: 'e3', key: 'PYTHON_HOME', value: '  ' },
        { id: 'e4', key: '', value: 'orphan' },
      ],
    },
  }
  useFakeTransport(async (cmd, payload) => {
    const args = (payload as { args?: unknown }).args
    calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) })
    if (cmd === 'get_settings') return { ok: true, data: record(saved) }
    return { ok: true, data: null }
  })
})
afterEach(() => useTransport(null))

// The store follows the workspace path of the editor store.
async function storeFor(workspace: string) {
  const editor = useEditorStore()
  editor.workspacePath = workspace
  void useSettingsStore().init()
  const s = useRunCommandsStore()
  await vi.waitFor(() => expect(s.projectKey).toBe(workspace))
  return s
}

describe('run command ids and variables', () => {
  it.each([
    [1700000000000, 0.123456789, 'run:1700000000000:4fzzzx'],
    [5, 0.5, 'run:5:i'],
  ])('id at %d with %d is %s', (now, random, expected) => {
    expect(newRunCommandId(now, random)).toBe(expected)
  })

  it.each([
    [' backend ', '/w', '/w/backend'],
    ['', '/w', '/w'],
    ['/srv/app', '/w', '/srv/app'],
    ['svc', 'C:\\proj\\', 'C:\\proj\\svc'],
    ['D:\\other', 'C:\\proj', 'D:\\other'],
    ['svc', '', 'svc'],
  ])('folder %j in workspace %j runs in %j', (cwd, workspace, expected) => {
    expect(runFolder(cwd, workspace)).toBe(expected)
  })

  it('passes trimmed pairs with a value, the later of two keys winning', () => {
    expect(runEnvironment((saved.environment as { envVars: never[] }).envVars)).toEqual({ JAVA_HOME: '/opt/jdk17' })
  })
})

describe('runCommands store', () => {
  it('loads the workspace list as copies and follows the workspace', async () => {
    const s = await storeFor('/w')
    expect(s.commands.map((c) => [c.title, c.cwd])).toEqual([
      ['Back', 'backend'],
      ['Web', undefined],
    ])
    s.commands[0].title = 'changed'
    expect((useSettingsStore().runCommandsByProject['/w'] as Array<{ title: string }>)[0].title).toBe('Back')
    useEditorStore().workspacePath = ''
    await nextTick()
    expect([s.commands, s.projectKey]).toEqual([[], ''])
  })

  it('a new command goes first, trimmed, and the whole map is saved', async () => {
    const s = await storeFor('/w')
    const made = await s.add('  Test ', ' npm test \n', '   ')
    expect(made).toMatchObject({ title: 'Test', command: 'npm test' })
    expect(made.cwd).toBeUndefined()
    expect(made.id).toMatch(/^run:\d+:[0-9a-z]{1,6}$/)
    const sent = calls.filter((c) => c.cmd === 'update_settings').at(-1)!.args.runCommandsByProject
    expect(Object.keys(sent).sort()).toEqual(['/other', '/w'])
    expect(sent['/w'].map((c: { title: string; cwd: unknown }) => [c.title, c.cwd])).toEqual([
      ['Test', null],
      ['Back', 'backend'],
      ['Web', null],
    ])
  })

  it('updates and removes by id; an unknown id changes nothing', async () => {
    const s = await storeFor('/w')
    await s.update('run:2:b', 'Web', 'npm start', ' web ')
    await s.update('run:nope', 'x', 'y', '')
    expect(s.commands.map((c) => [c.id, c.command, c.cwd])).toEqual([
      ['run:1:a', 'mvn spring-boot:run', 'backend'],
      ['run:2:b', 'npm start', 'web'],
    ])
    await s.remove('run:1:a')
    expect(s.commands.map((c) => c.id)).toEqual(['run:2:b'])
  })

  it.each([
    { title: 'Back', cwd: '/w/backend' },
    { title: 'Web', cwd: '/w' },
  ])('running $title sends its command for $cwd with the variables', async ({ title, cwd }) => {
    const s = await storeFor('/w')
    const heard: unknown[] = []
    const listener = (e: Event) => heard.push((e as CustomEvent).detail)
    window.addEventListener('velto:run-command', listener)
    s.run(s.commands.find((c) => c.title === title)!)
    window.removeEventListener('velto:run-command', listener)
    expect(heard).toEqual([
      { command: s.commands.find((c) => c.title === title)!.command, cwd, title, env: { JAVA_HOME: '/opt/jdk17' } },
    ])
  })
})
