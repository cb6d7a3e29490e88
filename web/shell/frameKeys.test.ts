import { afterEach, describe, expect, it } from 'vitest'
import { shortcutFor } from '../components/palette/useShortcuts'
import { frameKeyInit, pressFromFrame } from './frameKeys'

afterEach(() => {
  document.body.innerHTML = ''
})

describe('a shortcut pressed in a frame', () => {
  // The window's own table decides: Ctrl+W closes, Ctrl+Alt+S opens the settings, Ctrl+Shift+N goes
  // to a file, as they do when pressed in the page.
  it.each([
    [{ key: 'w', code: 'KeyW', ctrlKey: true }, 'closeTab2'],
    [{ key: 's', code: 'KeyS', ctrlKey: true, altKey: true }, 'openSettings'],
    [{ key: 'N', code: 'KeyN', ctrlKey: true, shiftKey: true }, 'gotoFile'],
  ])('%j reaches the window as the key of %s, from the frame that has the focus', (payload, binding) => {
    const frame = document.createElement('iframe')
    document.body.appendChild(frame)
    frame.focus()
    const heard: Array<{ target: EventTarget | null; id: string | undefined }> = []
    const listener = (e: KeyboardEvent) => heard.push({ target: e.target, id: shortcutFor(e, false) })
    window.addEventListener('keydown', listener)
    try {
      pressFromFrame(payload)
    } finally {
      window.removeEventListener('keydown', listener)
    }
    expect(heard).toEqual([{ target: frame, id: binding }])
  })

  it.each([null, 0, 'w', { key: '', code: 'KeyW' }, { key: 'w' }, { key: 1, code: 'KeyW' }])(
    'nothing for a report in another shape: %j',
    (payload) => {
      expect(frameKeyInit(payload)).toBeNull()
      let heard = 0
      const listener = () => heard++
      window.addEventListener('keydown', listener)
      pressFromFrame(payload)
      window.removeEventListener('keydown', listener)
      expect(heard).toBe(0)
    },
  )
})
