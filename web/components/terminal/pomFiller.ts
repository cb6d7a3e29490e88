// The run dialog's text aids: paths relative to the working folder, and a Maven command built from
// a chosen pom.xml and the Spring Boot entry classes found under it.

const ENTRY_ANNOTATION = '@SpringBootApplication'
// How far after the annotation the class declaration is looked for.
const ENTRY_WINDOW = 800

// `path` relative to `base` when it lies inside it (compared ignoring case and separator kind), else unchanged.
export function relativeToBase(path: string, base: string): string {
  if (!base) return path
  const trimmedBase = base.replace(/[\\/]+$/, '')
  const folder = trimmedBase.replace(/\\/g, '/').toLowerCase()
  if (!path.replace(/\\/g, '/').toLowerCase().startsWith(`${folder}/`)) return path
  return path.slice(trimmedBase.length).replace(/^[\\/]/, '')
}

// The separator new paths next to `path` use.
export const separatorOf = (path: string) => (path.includes('\\') ? '\\' : '/')

export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return cut < 0 ? '' : path.slice(0, cut)
}

function firstElementText(xml: string, name: string): string | null {
  const match = new RegExp(`<${name}>([\\s\\S]*?)</${name}>`).exec(xml)
  const text = match?.[1].trim()
  return text ? text : null
}

// The main class a pom names itself: mainClass first, then start-class when it differs.
export function explicitMainClasses(pom: string): string[] {
  const found: string[] = []
  const main = firstElementText(pom, 'mainClass')
  if (main) found.push(main)
  const start = firstElementText(pom, 'start-class')
  if (start && start !== main) found.push(start)
  return found
}

export function pomModules(pom: string): string[] {
  const block = /<modules>([\s\S]*?)<\/modules>/.exec(pom)?.[1]
  if (!block) return []
  return [...block.matchAll(/<module>([\s\S]*?)<\/module>/g)].map((m) => m[1].trim()).filter((name) => name !== '')
}

// src/main/java of the pom's own folder, then of each module.
export function sourceFolders(pomPath: string, modules: readonly string[]): string[] {
  const sep = separatorOf(pomPath)
  const folder = folderOf(pomPath)
  const javaRoot = (...parts: string[]) => [folder, ...parts, 'src', 'main', 'java'].join(sep)
  return [javaRoot(), ...modules.map((module) => javaRoot(module))]
}

// The fully qualified Spring Boot entry class of a Java source, or null.
export function entryClassOf(source: string): string | null {
  const at = source.indexOf(ENTRY_ANNOTATION)
  if (at < 0) return null
  const name = /\bclass\s+([A-Za-z_]\w*)/.exec(source.slice(at, at + ENTRY_WINDOW))?.[1]
  if (!name) return null
  const pkg = /package\s+([\w.]+)\s*;/.exec(source)?.[1]
  return pkg ? `${pkg}.${name}` : name
}

export function buildCommand(pomArgument: string, mainClass?: string | null): string {
  const run = `mvn clean install -DskipTests && mvn -f ${pomArgument} spring-boot:run`
  return mainClass ? `${run} -Dspring-boot.run.mainClass=${mainClass}` : run
}

export interface FolderEntry {
  name: string
  path: string
  is_dir: boolean
}

export interface SourceReader {
  list: (folder: string) => Promise<FolderEntry[] | null>
  read: (file: string) => Promise<string | null>
}

// Entry classes under the folders, in the order found, one request at a time; unreadable parts are skipped.
export async function scanEntryClasses(folders: readonly string[], reader: SourceReader): Promise<string[]> {
  const found: string[] = []
  const visit = async (folder: string) => {
    const entries = await reader.list(folder).catch(() => null)
    for (const entry of entries ?? []) {
      if (entry.is_dir) {
        await visit(entry.path)
        continue
      }
      if (!entry.name.endsWith('.java')) continue
      const text = await reader.read(entry.path).catch(() => null)
      const cls = text ? entryClassOf(text) : null
      if (cls && !found.includes(cls)) found.push(cls)
    }
  }
  for (const folder of folders) await visit(folder)
  return found
}
