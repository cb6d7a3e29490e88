import { describe, expect, it } from 'vitest'
import { listedShells, onePerName, shellChoices } from './shellChoices'

describe('default shell choices', () => {
  it('lists the absolute paths of a shells file, one per program name', () => {
    const text =
      '# /etc/shells: valid login shells\n/bin/sh\n/usr/bin/sh\n\n/bin/bash # login\nbash\n/bin/bash\n/usr/bin/zsh\n'
    expect(listedShells(text)).toEqual(['/bin/sh', '/usr/bin/sh', '/bin/bash', '/usr/bin/zsh'])
    expect(onePerName(listedShells(text))).toEqual(['/bin/sh', '/bin/bash', '/usr/bin/zsh'])
  })

  const D = 'cmd.exe' // "the user's default shell"
  it.each([
    { stored: D, installed: ['/bin/bash'], expected: ['/bin/bash', D] },
    { stored: 'powershell.exe', installed: [], expected: [D, 'powershell.exe'] },
    { stored: '/bin/bash', installed: ['/bin/bash', '/bin/dash'], expected: ['/bin/bash', '/bin/dash', D] },
    { stored: '/opt/nu', installed: ['/bin/sh'], expected: ['/bin/sh', D, '/opt/nu'] },
    { stored: '', installed: [], expected: [D] },
  ])(
    "stored $stored: the machine's shells first, the stored value kept among the choices",
    ({ stored, installed, expected }) => {
      const choices = shellChoices(stored, installed)
      expect(choices.map((c) => c.value)).toEqual(expected)
      expect(choices.filter((c) => c.systemDefault).map((c) => c.value)).toEqual([D])
    },
  )
})
