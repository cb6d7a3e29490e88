// Writes what the typing benchmark needs into a folder: the two files, the editor's page script
// and the floor's two pages (bare CodeMirror, and CodeMirror with the TypeScript language).
// Usage: node prepare.mjs <folder> <keys per file>
import { readFile, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'esbuild'
import { largeSource } from '../../tests/e2e/sources.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const [out, keysText] = process.argv.slice(2)
const keys = Number(keysText)

const texts = { big: largeSource(), small: largeSource(200, 200 * 42) }
const files = []
for (const [label, text] of Object.entries(texts)) {
  const file = path.join(out, `${label}.ts`)
  await writeFile(file, text)
  files.push({ label, path: file, text })
}

const measure = await readFile(path.join(here, 'measure.js'), 'utf8')
const veltoPage = await readFile(path.join(here, 'velto_page.js'), 'utf8')
const veltoBench = { keys, files: files.map(({ label, path }) => ({ label, path })) }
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
for (const language of [false, true]) {
  const bench = { keys, language, files: files.map(({ label, text }) => ({ label, text })) }
  const html =
    '<!doctype html><meta charset="utf-8"><style>html,body{height:100%;margin:0}.cm-editor{height:100%}</style><body>' +
    `<script>${inline(measure)}\nconst BENCH = ${inline(JSON.stringify(bench))}</script>` +
    `<script>${inline(bundle.outputFiles[0].text)}</script>`
  await writeFile(path.join(out, language ? 'floor-ts.html' : 'floor-bare.html'), html)
}
