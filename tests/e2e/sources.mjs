// Generated files shared by the browser suites and the benchmarks.
import { deflateSync } from 'node:zlib'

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

// A PNG of width × height pixels: a colour ramp, so a picture of it shows where it was cut.
export function pngImage(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    return c >>> 0
  })
  const crc = (buf) => {
    let c = 0xffffffff
    for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8)
    head.writeUInt32BE(data.length, 0)
    head.write(type, 4, 'ascii')
    const tail = Buffer.alloc(4)
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0)
    return Buffer.concat([head, data, tail])
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr.set([8, 2, 0, 0, 0], 8)
  const rows = Buffer.alloc((width * 3 + 1) * height)
  for (let y = 0; y < height; y++) {
    const at = y * (width * 3 + 1)
    for (let x = 0; x < width; x++) rows.set([(x * 255) / width, (y * 255) / height, 160], at + 1 + x * 3)
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

// A one-page PDF that says `text`, with a correct cross-reference table.
export function pdfDocument(text) {
  const stream = `BT /F1 36 Tf 72 700 Td (${text}) Tj ET`
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ]
  let out = '%PDF-1.4\n'
  const offsets = objects.map((body, i) => {
    const at = out.length
    out += `${i + 1} 0 obj\n${body}\nendobj\n`
    return at
  })
  const xref = out.length
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`
  return Buffer.from(out, 'latin1')
}

// A WAV file of silence.
export function wavSound(seconds = 1, rate = 8000) {
  const samples = seconds * rate
  const b = Buffer.alloc(44 + samples)
  b.write('RIFF', 0)
  b.writeUInt32LE(36 + samples, 4)
  b.write('WAVE', 8)
  b.write('fmt ', 12)
  b.writeUInt32LE(16, 16)
  b.writeUInt16LE(1, 20)
  b.writeUInt16LE(1, 22)
  b.writeUInt32LE(rate, 24)
  b.writeUInt32LE(rate, 28)
  b.writeUInt16LE(1, 32)
  b.writeUInt16LE(8, 34)
  b.write('data', 36)
  b.writeUInt32LE(samples, 40)
  b.fill(128, 44)
  return b
}

// A manual in Markdown of about `size` characters: numbered sections of paragraphs with inline
// markup and links, lists, small tables and fenced code blocks, some labelled with their language
// and some not. Its last section is headed "Last section" and ends with the paragraph
// "The manual ends here."
export function markdownManual(size = 400 * 1024) {
  const languages = ['ts', 'python', 'bash', '', 'json', '', 'cpp', '']
  const code = {
    ts: (n) => `export function step${n}(items: number[]): number {\n  return items.reduce((sum, x) => sum + x * ${n}, 0)\n}\n`,
    python: (n) => `def step_${n}(items):\n    """Adds the items, weighted."""\n    return sum(x * ${n} for x in items)\n`,
    bash: (n) => `set -euo pipefail\nfor f in build/*.log; do\n  grep -c "step ${n}" "$f" || true\ndone\n`,
    json: (n) => `{\n  "step": ${n},\n  "name": "section ${n}",\n  "tags": ["a", "b"]\n}\n`,
    cpp: (n) => `int step_${n}(const std::vector<int>& items) {\n  int sum = 0;\n  for (int x : items) sum += x * ${n};\n  return sum;\n}\n`,
    '': (n) => (n % 2 ? `make build STEP=${n}\n./run --step ${n} --verbose\n` : `key = value ${n}\nother = "text"\n[section]\nflag = true\n`),
  }
  const parts = ['# The manual\n\nAn introduction to the whole manual, with [a link](https://example.org/) and `code`.\n']
  let length = parts[0].length
  const tail = '\n## Last section\n\nThe manual ends here.\n'
  for (let n = 1; length < size - tail.length - 1200; n++) {
    const language = languages[n % languages.length]
    const section =
      `\n## Section ${n}: configuring part ${n}\n\n` +
      `This section describes part ${n} of the program. It explains **what it does**, _why it matters_ and how ` +
      `\`option-${n}\` changes it; see [the reference](docs/reference.md#part-${n}) and https://example.org/part/${n}.\n` +
      `A second line of the same paragraph follows the break.\n\n` +
      `### Steps for part ${n}\n\n` +
      `1. Open the settings of part ${n}.\n2. Change \`value\` to ${n * 7}.\n3. Save and restart.\n\n` +
      `- a point about ${n}\n- another point, with *emphasis*\n  - a nested point\n\n` +
      `| setting | default | meaning |\n|---|---|---|\n| size | ${n * 3} | how many |\n| mode | fast | which way |\n\n` +
      '```' + language + '\n' + code[language](n) + '```\n\n' +
      `> Note: part ${n} keeps its values across restarts.\n\n` +
      `A closing paragraph for part ${n}, long enough to wrap in a narrow pane: the values above are examples, ` +
      `and the program checks each one when it starts.\n`
    parts.push(section)
    length += section.length
  }
  parts.push(tail)
  return parts.join('')
}
