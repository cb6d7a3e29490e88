import { readFileSync } from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { highlighter } from './highlighter'

// The languages the packaged full build registers, read from its own index.
const fullSet = [
  // The suites run from the project's folder.
  ...readFileSync(path.resolve('node_modules/highlight.js/lib/index.js'), 'utf8').matchAll(
    /registerLanguage\('([^']+)'/g,
  ),
].map((m) => m[1])

describe('the Markdown preview highlighter', () => {
  it('registers the full set of languages on first use, under the same names and aliases', () => {
    expect(fullSet.length).toBeGreaterThan(180)
    const hljs = highlighter()
    expect(hljs.listLanguages().sort()).toEqual([...fullSet].sort())
    expect(highlighter()).toBe(hljs)
    for (const alias of ['js', 'ts', 'sh', 'py', 'yml', 'html', 'c++', 'rs'])
      expect(hljs.getLanguage(alias), alias).toBeTruthy()
    expect(hljs.highlight('fn main() { let x = 1; }', { language: 'rust' }).value).toContain('hljs-keyword')
  })
})
