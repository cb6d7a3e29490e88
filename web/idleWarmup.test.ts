import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { interfaceStyles, warmUp, warmUpOnFirstUse, warmupStyles } from './idleWarmup'

// Read from the disk: the suites' CSS handling hands a stylesheet imported raw over empty.
const sources = Object.fromEntries(
  (readdirSync('web', { recursive: true }) as string[])
    .filter((name) => /\.(vue|css)$/.test(name))
    .map((name) => [name, readFileSync(path.join('web', name), 'utf8')]),
)

function styleSources(): string[] {
  return Object.entries(sources).flatMap(([name, text]) =>
    name.endsWith('.css') ? [text] : [...text.matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)].map((m) => m[1]),
  )
}

// "ui 14 600" for each rule that sets a text size or weight; a weight alone stands on 12 and 13 px.
// Code and preformatted text that no rule gives a family keep the engine's own monospace.
function declaredStyles(): Set<string> {
  const found = new Set<string>()
  for (const source of styleSources()) {
    for (const [, selector, body] of source.matchAll(/([^{}]*)\{([^{}]*)\}/g)) {
      const size = /font-size:\s*(\d+)px/.exec(body)?.[1]
      const weight = /font-weight:\s*(\d+)/.exec(body)?.[1] ?? '400'
      const family = /font-family:\s*var\(--font-mono/.test(body)
        ? 'mono'
        : !/font-family:/.test(body) && /(^|[\s>+~(])(code|pre|kbd|samp)(?![\w-])[^\s,>+~]*\s*$/.test(selector.trim())
          ? 'code'
          : 'ui'
      if (size && Number(size) <= 20) found.add(`${family} ${size} ${weight}`)
      else if (!size && /font-weight:/.test(body)) ['12', '13'].forEach((s) => found.add(`${family} ${s} ${weight}`))
    }
  }
  return found
}

describe('idle warm-up', () => {
  it('lays out every text size and weight the interface styles give', () => {
    const warmed = new Set(warmupStyles().map(({ family, size, weight }) => `${family} ${size} ${weight}`))
    const missing = [...declaredStyles()].filter((style) => !warmed.has(style))
    expect(missing).toEqual([])
  })

  it('takes one small step per idle turn and leaves nothing behind', async () => {
    const turns: Array<() => void> = []
    const done = warmUp(document, (run) => turns.push(run))
    const styles = warmupStyles().length
    let fontTurns = 0
    while (turns.length > 0) {
      const line = document.body.querySelector<HTMLElement>('[aria-hidden="true"]')
      if (line) {
        fontTurns++
        expect(line.style.left).toBe('-10000px')
      }
      turns.shift()!()
      expect(turns.length).toBeLessThanOrEqual(1)
    }
    await done
    expect(fontTurns).toBe(styles)
    expect(document.body.children).toHaveLength(0)
  })

  // A window left alone lays out nothing; its first key, press or wheel turn starts the interface's
  // styles, once.
  it.each([
    ['pointerdown', true],
    ['keydown', true],
    ['wheel', true],
    ['pointermove', false],
    ['focus', false],
  ])('starts on the first use of the window: %s %s', async (type, starts) => {
    const turns: Array<() => void> = []
    let laidOut = 0
    const count = () => void (document.body.querySelector('[aria-hidden="true"]') && laidOut++)
    const done = warmUpOnFirstUse(window, (run) => turns.push(() => (count(), run())))
    expect(turns).toHaveLength(0)
    window.dispatchEvent(new Event(type))
    if (!starts) {
      expect(turns).toHaveLength(0)
      window.dispatchEvent(new Event('keydown'))
    }
    window.dispatchEvent(new Event('pointerdown'))
    expect(turns).toHaveLength(1)
    while (turns.length > 0) turns.shift()!()
    await done
    expect(laidOut).toBe(interfaceStyles().length)
    expect(document.body.children).toHaveLength(0)
  })
})
