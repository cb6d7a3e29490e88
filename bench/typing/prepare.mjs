// Writes what the typing benchmark needs into a folder: the files, the editor's page script and the
// floor's page (CodeMirror with the TypeScript language and the editor's highlighting).
// Usage: node prepare.mjs <folder> <keys per file> <keys timed on the preview> <keys typed in a brace>
//        <keys typed in a burst>
import { readFile, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'esbuild'
import { largeSource } from '../../tests/e2e/sources.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const [out, keysText, previewKeysText, braceKeysText, burstKeysText] = process.argv.slice(2)
const keys = Number(keysText)
const previewKeys = Number(previewKeysText)
const braceKeys = Number(braceKeysText)
const burstKeys = Number(burstKeysText)

// A project's README as people write them, cut or padded to `size` characters.
function readme(size) {
  const parts = ['# Velto bench readme\n\nA small project with the usual sections.\n']
  for (let n = 1; parts.join('').length < size; n++) {
    parts.push(
      `\n## Section ${n}\n\nThis section explains step ${n} of the set-up, with **strong** and _soft_ words,\n` +
        `\`inline code\` and [a link](https://example.org/${n}).\n\n` +
        `- first point of ${n}\n- second point, [relative](docs/page${n}.md)\n  - nested\n\n` +
        `| name | value |\n|---|---|\n| size | ${n * 3} |\n| kind | demo |\n\n` +
        '```ts\n' + `export function step${n}(value: number): number {\n  return value * ${n} + 1\n}\n` + '```\n\n' +
        '```\n' + `make build STEP=${n}\n./run --step ${n}\n` + '```\n\n' +
        `> A quoted note for step ${n}.\n`,
    )
  }
  const text = parts.join('')
  return `${text.slice(0, size - 40).replace(/\n[^\n]*$/, '\n')}\nThe last paragraph ends here.`
}

// A hand-written page of the same kind, `size` characters.
function page(size) {
  const parts = ['<!doctype html>\n<html><head><meta charset="utf-8"><title>Bench</title>\n',
    '<style>body { font: 14px sans-serif; } .note { color: #555; }</style></head><body>\n']
  for (let n = 1; parts.join('').length < size - 200; n++) {
    parts.push(`<h2>Section ${n}</h2>\n<p class="note">Step ${n} of the set-up, with <b>bold</b> words.</p>\n` +
      `<ul><li>first point of ${n}</li><li><a href="#s${n}">second point</a></li></ul>\n`)
  }
  parts.push('<p>The last paragraph ends here.</p>\n</body></html>\n')
  return parts.join('')
}

// A TypeScript module as people write them, `blocks` times an interface, a function and a class,
// with a function near the top whose brace is not closed yet: the caret goes on its empty line.
export const BRACE_MARK = 'const doubled = value * 2\n  '
function openBrace(blocks) {
  const parts = ["import { readFile } from 'node:fs/promises'\nimport path from 'node:path'\n\n",
    `export function pending(value: number): number {\n  ${BRACE_MARK}\n`]
  for (let n = 1; n <= blocks; n++) {
    parts.push(
      `export interface Item${n} {\n  id: number\n  name: string\n  tags: readonly string[]\n}\n\n` +
        `export function make${n}(id: number, name: string): Item${n} {\n` +
        "  const tags = name.split(' ').filter((word) => word.length > 2)\n" +
        "  if (tags.length === 0) return { id, name, tags: ['none'] }\n" +
        `  return { id: id * ${n}, name: \`\${name} ${n}\`, tags }\n}\n\n` +
        `export class Store${n} {\n  private readonly items = new Map<number, Item${n}>()\n\n` +
        `  add(item: Item${n}): void {\n    this.items.set(item.id, item)\n  }\n\n` +
        `  async load(file: string): Promise<number> {\n    const text = await readFile(path.join('data', file), 'utf8')\n` +
        `    return text.length + this.items.size\n  }\n}\n\n`,
    )
  }
  return parts.join('')
}

const small = largeSource(200, 200 * 42)
const texts = [
  { label: 'big', name: 'big.ts', text: largeSource(), first: 'const value', keys },
  { label: 'small', name: 'small.ts', text: small, first: 'const value', keys },
  // Beside a preview the typing goes into the first heading, which the preview shows at its top:
  // typed at the end, below the preview's fold, it would change nothing there to see.
  { label: 'markdown', name: 'readme.md', text: readme(small.length), first: '# Velto', keys: keys + previewKeys, mark: '# Velto bench' },
  { label: 'html', name: 'page.html', text: page(small.length), first: '<!doctype', keys: keys + previewKeys, mark: '<h2>Section' },
  { label: 'brace', name: 'brace.ts', text: openBrace(100), first: 'import', keys: braceKeys, mark: BRACE_MARK, watchTyped: true },
  // A burst of keys faster than the page takes them on a busy machine: into the 200-line file with
  // no preview, and into the first heading of the Markdown file beside its preview.
  { label: 'burst', name: 'burst.ts', text: small, first: 'const value', keys: burstKeys, watchTyped: true },
  { label: 'burstmd', name: 'burst.md', text: readme(small.length), first: '# Velto', keys: burstKeys, mark: '# Velto bench', watchTyped: true },
]
// VELTO_TYPING_LABELS, when set, keeps only the files it names (for a quicker look at one row).
const only = process.env.VELTO_TYPING_LABELS?.split(/\s+/).filter(Boolean)
const files = []
for (const { name, text, ...rest } of texts.filter(({ label }) => !only || only.includes(label))) {
  const file = path.join(out, name)
  await writeFile(file, text)
  files.push({ ...rest, path: file, text })
}

const measure = await readFile(path.join(here, 'measure.js'), 'utf8')
const veltoPage = await readFile(path.join(here, 'velto_page.js'), 'utf8')
const veltoBench = { files: files.map(({ label, path, first, keys, mark, watchTyped }) => ({ label, path, first, keys, mark, watchTyped })) }
await writeFile(path.join(out, 'velto-page.js'), `${measure}\nconst BENCH = ${JSON.stringify(veltoBench)}\n${veltoPage}`)

const bundle = await build({
  entryPoints: [path.join(here, 'floor_page.js')],
  bundle: true,
  format: 'iife',
  minify: true,
  write: false,
  absWorkingDir: path.join(here, '../..'),
})
// Inside a script element only "</script" could end it early.
const inline = (js) => js.replaceAll('</script', '<\\/script')
// The bursts are the editor's own rows, the split against the plain file: the floor has no preview.
const floorFiles = files.filter(({ path: file, label }) => file.endsWith('.ts') && !label.startsWith('burst'))
const bench = { files: floorFiles.map(({ label, text, keys, mark, watchTyped }) => ({ label, text, keys, mark, watchTyped })) }
// The editor's own scroll bars, which take their room beside the text, not the engine's overlay
// ones that fade in and out over it by themselves.
const scrollbars = await readFile(path.join(here, '../../web/styles/scrollbars.css'), 'utf8')
await writeFile(
  path.join(out, 'floor.html'),
  '<!doctype html><meta charset="utf-8"><style>html,body{height:100%;margin:0}.cm-editor{height:100%}' +
    `:root{--bg-tertiary:#e8e8e8;--text-tertiary:#999}${scrollbars}</style><body>` +
    `<script>${inline(measure)}\nconst BENCH = ${inline(JSON.stringify(bench))}</script>` +
    `<script>${inline(bundle.outputFiles[0].text)}</script>`,
)
