import { describe, expect, it } from 'vitest'
import { listedShells, onePerName, shellChoices } from './shellChoices'

describe('default shell choices', () => {
  it('lists the absolute paths of a shells file, one per program name', () => {
    const text = '# /etc/shells: valid login shells\n/bin/sh\n/usr/bin/sh\n\n/bin/bash # login\nbash\n/bin/bash\n/usr/bin/zsh\n'
    expect(listedShells(text)).toEqual(['/bin/sh', '/usr/bin/sh', '/bin/bash', '/usr/bin/zsh'])
    expect(onePerName(listedShells(text))).toEqual(['/bin/sh', '/bin/bash', '/usr/bin/zsh'])
  })

  it.each([
    { stored: 'cmd.exe', installed: ['/bin/bash'], expected: ['cmd.exe', 'powershell.exe', '/bin/bash'] },
    { stored: 'powershell.exe', installed: [], expected: ['cmd.exe', 'powershell.exe'] },
    { stored: '/bin/bash', installed: ['/bin/bash', '/bin/dash'], expected: ['cmd.exe', 'powershell.exe', '/bin/bash', '/bin/dash'] },
    { stored: 'C:\\tools\\nu.exe', installed: ['/bin/sh'], expected: ['cmd.exe', 'powershell.exe', '/bin/sh', 'C:\\tools\\nu.exe'] },
    { stored: '', installed: [], expected: ['cmd.exe', 'powershell.exe'] },
  ])('stored $stored keeps its value among the choices', ({ stored, installed, expected }) => {
    expect(shellChoices(stored, installed)).toEqual(expected)
  })
})
