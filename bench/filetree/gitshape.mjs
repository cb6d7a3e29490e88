// A generated tree shaped like a clone of git's own source: 4,847 files, a root of about 430
// entries, a test folder of 1,195 entries, committed to a repository.
import { execFileSync } from 'node:child_process'
import { mkdir, writeFile } from 'node:fs/promises'
import path from 'node:path'

export const TOTAL_FILES = 4847
export const TEST_FOLDER = 't'
export const TEST_FOLDER_ENTRIES = 1195

// [folder, files directly in it, subfolders each holding `perSub` files]
const FOLDERS = [
  ['Documentation', 620, 14, 25],
  [TEST_FOLDER, TEST_FOLDER_ENTRIES - 95, 95, 14],
  ['builtin', 135, 0, 0],
  ['compat', 70, 8, 6],
  ['contrib', 10, 30, 12],
  ['po', 60, 0, 0],
  ['xdiff', 18, 0, 0],
  ['refs', 14, 0, 0],
  ['reftable', 42, 0, 0],
  ['ci', 16, 0, 0],
  ['gitweb', 6, 2, 8],
  ['git-gui', 12, 4, 15],
  ['gitk-git', 4, 1, 30],
  ['templates', 4, 2, 8],
  ['perl', 2, 2, 12],
  ['sha1dc', 8, 0, 0],
  ['mergetools', 40, 0, 0],
  ['negotiator', 8, 0, 0],
  ['trace2', 12, 0, 0],
  ['oss-fuzz', 10, 0, 0],
  ['block-sha1', 2, 0, 0],
  ['ewah', 6, 0, 0],
  ['xdiff-interface', 0, 2, 3],
]

const EXTENSIONS = ['c', 'h', 'sh', 'txt', 'perl', 'py', 'adoc']

function body(i) {
  // Sizes like source files: mostly a few kilobytes.
  const line = `/* line of generated source ${i} */ static int f${i}(void) { return ${i}; }\n`
  return line.repeat(8 + (i % 40))
}

export async function makeGitShapedTree(root) {
  const files = []
  for (const [folder, direct, subs, perSub] of FOLDERS) {
    for (let i = 0; i < direct; i++) files.push(`${folder}/f${String(i).padStart(4, '0')}-${folder}.${EXTENSIONS[i % EXTENSIONS.length]}`)
    for (let s = 0; s < subs; s++) {
      for (let i = 0; i < perSub; i++) files.push(`${folder}/d${String(s).padStart(3, '0')}/f${i}.${EXTENSIONS[i % EXTENSIONS.length]}`)
    }
  }
  const rootFiles = TOTAL_FILES - files.length
  if (rootFiles < 0) throw new Error('the folder table holds more files than the tree')
  for (let i = 0; i < rootFiles; i++) files.push(`r${String(i).padStart(4, '0')}.${EXTENSIONS[i % EXTENSIONS.length]}`)
  const dirs = new Set(files.map((f) => path.dirname(f)).filter((d) => d !== '.'))
  for (const d of dirs) await mkdir(path.join(root, d), { recursive: true })
  for (let at = 0; at < files.length; at += 256) {
    await Promise.all(files.slice(at, at + 256).map((f, i) => writeFile(path.join(root, f), body(at + i))))
  }
  const git = (...args) => execFileSync('git', args, { cwd: root, stdio: ['ignore', 'ignore', 'pipe'] })
  git('init', '-q', '-b', 'main')
  git('add', '-A')
  git('-c', 'user.name=Bench', '-c', 'user.email=bench@example.invalid', 'commit', '-q', '-m', 'generated tree')
  return { files: files.length, rootEntries: rootFiles + FOLDERS.length }
}
