import { describe, expect, it } from 'vitest'
import {
  buildCommand,
  entryClassOf,
  explicitMainClasses,
  pomModules,
  relativeToBase,
  scanEntryClasses,
  sourceFolders,
  type FolderEntry,
} from './pomFiller'
import { commandFromPromptLine, commandLines, workspaceName } from './terminalText'
import { HIGH_WATER, IN_EMULATOR, outputFlow } from './outputFlow'

describe('command on a prompt line', () => {
  it.each([
    ['C:\\work\\app>dir /s  ', 'dir /s'],
    ['D:/x> npm test', 'npm test'],
    ['PS C:\\work> Get-ChildItem', 'Get-ChildItem'],
    ['user@host:~/proj$ git status', 'git status'],
    ['root@box:/tmp# echo hello', 'echo hello'],
    // Only a command after a prompt: an empty prompt, a password prompt or a program's own line is none.
    ['make all', null],
    ['user@host:~/w$', null],
    ['user@host:~/w$    ', null],
    ['[sudo] password for user:', null],
    ['user@host:~$ l', null],
    ['C:\\work>', null],
    ['   ', null],
    [undefined, null],
  ])('%j gives %j', (line, expected) => {
    expect(commandFromPromptLine(line)).toBe(expected)
  })
})

describe('lines of a command text', () => {
  it.each([
    ['mvn clean\r\n   \nmvn run  ', ['mvn clean', 'mvn run']],
    ['one', ['one']],
    ['\n\n', []],
    ['  indented\t\n', ['  indented']],
  ])('%j sends %j', (text, lines) => {
    expect(commandLines(text)).toEqual(lines)
  })

  it.each([
    ['/home/me/proj/', 'proj'],
    ['/home/me/back\\slash', 'back\\slash'],
    ['', ''],
  ])('workspace %j is named %j', (path, name) => {
    expect(workspaceName(path)).toBe(name)
  })
})

describe('pom filler', () => {
  it.each([
    ['C:\\proj\\svc\\pom.xml', 'C:\\proj', 'svc\\pom.xml'],
    ['c:/PROJ/svc/pom.xml', 'C:\\proj\\', 'svc/pom.xml'],
    ['/ws/app/pom.xml', '/ws', 'app/pom.xml'],
    ['/ws2/pom.xml', '/ws', '/ws2/pom.xml'],
    ['/ws/pom.xml', '', '/ws/pom.xml'],
  ])('%s relative to %j is %s', (path, base, expected) => {
    expect(relativeToBase(path, base)).toBe(expected)
  })

  it.each([
    ['package com.acme.shop;\n@SpringBootApplication\npublic class ShopApp {}', 'com.acme.shop.ShopApp'],
    ['@SpringBootApplication(scanBasePackages = "x")\nclass Main {}', 'Main'],
    ['public class Plain {}', null],
    [`@SpringBootApplication\n${' '.repeat(800)}class TooFar {}`, null],
  ])('entry class of %j is %j', (source, expected) => {
    expect(entryClassOf(source)).toBe(expected)
  })

  it('reads the main classes, modules and source folders of a pom', () => {
    const pom = `<project><properties><start-class> a.B </start-class></properties>
      <plugin><mainClass>a.Main</mainClass></plugin>
      <modules><module> api </module><module>svc</module></modules></project>`
    expect(explicitMainClasses(pom)).toEqual(['a.Main', 'a.B'])
    expect(explicitMainClasses('<mainClass>x.Y</mainClass><start-class>x.Y</start-class>')).toEqual(['x.Y'])
    expect(pomModules(pom)).toEqual(['api', 'svc'])
    expect(sourceFolders('C:\\p\\pom.xml', ['api'])).toEqual(['C:\\p\\src\\main\\java', 'C:\\p\\api\\src\\main\\java'])
    expect(sourceFolders('/p/pom.xml', [])).toEqual(['/p/src/main/java'])
  })

  it.each([
    [
      'svc\\pom.xml',
      'a.Main',
      'mvn clean install -DskipTests && mvn -f svc\\pom.xml spring-boot:run -Dspring-boot.run.mainClass=a.Main',
    ],
    ['pom.xml', null, 'mvn clean install -DskipTests && mvn -f pom.xml spring-boot:run'],
  ])('the command for %s with %j', (pom, cls, expected) => {
    expect(buildCommand(pom, cls)).toBe(expected)
  })

  it('scans folders depth first, once per class, skipping what cannot be read', async () => {
    const tree: Record<string, FolderEntry[]> = {
      '/p/src/main/java': [
        { name: 'com', path: '/p/src/main/java/com', is_dir: true },
        { name: 'Z.java', path: '/p/src/main/java/Z.java', is_dir: false },
      ],
      '/p/src/main/java/com': [
        { name: 'App.java', path: '/p/src/main/java/com/App.java', is_dir: false },
        { name: 'Broken.java', path: '/p/src/main/java/com/Broken.java', is_dir: false },
        { name: 'notes.txt', path: '/p/src/main/java/com/notes.txt', is_dir: false },
      ],
      '/p/api/src/main/java': [{ name: 'Again.java', path: '/p/api/src/main/java/Again.java', is_dir: false }],
    }
    const files: Record<string, string> = {
      '/p/src/main/java/Z.java': '@SpringBootApplication class Zed {}',
      '/p/src/main/java/com/App.java': 'package com;\n@SpringBootApplication class App {}',
      '/p/src/main/java/com/notes.txt': '@SpringBootApplication class Notes {}',
      '/p/api/src/main/java/Again.java': 'package com; @SpringBootApplication class App {}',
    }
    const read: string[] = []
    const found = await scanEntryClasses(['/p/src/main/java', '/p/api/src/main/java', '/p/missing'], {
      list: async (folder) => tree[folder] ?? null,
      read: async (file) => {
        read.push(file)
        if (!(file in files)) throw new Error('unreadable')
        return files[file]
      },
    })
    expect(found).toEqual(['com.App', 'Zed'])
    expect(read).not.toContain('/p/src/main/java/com/notes.txt')
  })
})

describe('output flow control', () => {
  const H = HIGH_WATER
  // Steps: +n pushes n characters, 'parse' is the emulator's callback for the oldest chunk it holds,
  // 'interrupt' is Ctrl+C, 'release' the emulator going away.
  type Step = number | 'parse' | 'interrupt' | 'release'
  const parseAll: Step[] = Array.from({ length: 12 }, () => 'parse')
  it.each<{ what: string; steps: Step[]; calls: string[]; handed?: number }>([
    { what: 'stays open below the high mark', steps: [H, ...parseAll], calls: [] },
    { what: 'pauses once above it, however much more comes', steps: [H, 1, 5, H], calls: ['pause'] },
    { what: 'resumes only at the low mark', steps: [H + 1, ...parseAll], calls: ['pause', 'resume'] },
    { what: 'pauses again after a resume', steps: [H + 1, ...parseAll, H + 1], calls: ['pause', 'resume', 'pause'] },
    { what: 'resumes when the emulator goes away while paused', steps: [H + 1, 'release'], calls: ['pause', 'resume'] },
    { what: 'has nothing to resume when released while open', steps: [10, 'release'], calls: [] },
    { what: 'starts from nothing after a release', steps: [H + 1, 'release', H], calls: ['pause', 'resume'] },
    {
      what: 'hands the emulator one slice at a time',
      steps: [IN_EMULATOR, IN_EMULATOR, IN_EMULATOR],
      calls: [],
      handed: 1,
    },
    {
      what: 'hands the next slice once one is parsed',
      steps: [IN_EMULATOR, IN_EMULATOR, 'parse'],
      calls: [],
      handed: 2,
    },
    {
      what: 'drops what waits on an interrupt and reads on',
      steps: [IN_EMULATOR, H, 'interrupt', 'parse', 5],
      calls: ['pause', 'resume'],
      handed: 2,
    },
  ])('$what', ({ steps, calls, handed }) => {
    const seen: string[] = []
    const held: (() => void)[] = []
    let count = 0
    const flow = outputFlow(
      (_chunk, parsed) => {
        count++
        held.push(parsed)
      },
      () => seen.push('pause'),
      () => seen.push('resume'),
    )
    for (const step of steps) {
      if (typeof step === 'number') flow.push('y'.repeat(step))
      else if (step === 'parse') held.shift()?.()
      else if (step === 'interrupt') flow.interrupt()
      else flow.release()
    }
    expect(seen).toEqual(calls)
    if (handed !== undefined) expect(count).toBe(handed)
  })
})
