// @vitest-environment jsdom
// DOMPurify needs a faithful DOM; under happy-dom it keeps event attributes.
import { describe, expect, it } from 'vitest'
import { previewCss, readFrameMessage } from './markdownFrame'

describe('the Markdown preview frame', () => {
  it("gets the theme's values and the page's code colours", () => {
    const sheet = document.createElement('style')
    sheet.textContent = '.hljs-keyword { color: red; } .other { color: blue; }'
    document.head.append(sheet)
    document.documentElement.style.setProperty('--accent-color', '#123456')
    const css = previewCss()
    expect(css.startsWith(':root {')).toBe(true)
    expect(css).toContain('--accent-color: #123456;')
    expect(css).toContain('.hljs-keyword {color: red;}')
    expect(css).not.toContain('.other')
  })

  it.each([
    [{ type: 'velto:markdown-preview-ready', extra: 1 }, { type: 'velto:markdown-preview-ready' }],
    [{ type: 'velto:markdown-shown' }, { type: 'velto:markdown-shown' }],
    [
      { type: 'velto:markdown-link', href: '#a' },
      { type: 'velto:markdown-link', href: '#a' },
    ],
    [{ type: 'velto:markdown-link', href: 5 }, null],
    [
      { type: 'velto:markdown-scrolled', ratio: 0.5 },
      { type: 'velto:markdown-scrolled', ratio: 0.5 },
    ],
    [{ type: 'velto:markdown-scrolled', ratio: Number.NaN }, null],
    [{ type: 'velto:markdown-scrolled', ratio: '1' }, null],
    [
      { type: 'velto:markdown-key', key: 's', code: 'KeyS', ctrlKey: true, shiftKey: 'yes' },
      {
        type: 'velto:markdown-key',
        init: {
          key: 's',
          code: 'KeyS',
          ctrlKey: true,
          shiftKey: false,
          altKey: false,
          metaKey: false,
          bubbles: true,
          cancelable: true,
        },
      },
    ],
    [{ type: 'velto:markdown-key', key: 's' }, null],
    [{ type: 'velto:html-preview-ready' }, null],
    ['velto:markdown-preview-ready', null],
    [null, null],
  ])('reads %j from the frame as %j', (data, expected) => {
    expect(readFrameMessage(data)).toEqual(expected)
  })
})
