// Generated files shared by the browser suites and the benchmarks.

// A TypeScript file of `lines` lines and exactly `size` bytes: `const valueN = N // xxx…`, every
// line padded to nearly the same length, so no single line is out of the ordinary.
export function largeSource(lines = 100_000, size = 4 * 1024 * 1024) {
  const width = Math.floor(size / lines) - 1
  const wider = size - (width + 1) * lines
  const out = []
  for (let i = 1; i <= lines; i++) {
    const head = `const value${i} = ${i} // `
    out.push(head + 'x'.repeat(Math.max(0, width + (i <= wider ? 1 : 0) - head.length)) + '\n')
  }
  return out.join('')
}
