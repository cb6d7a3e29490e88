// Colours one code block of the preview as highlight.js colours a `pre code` element, without a
// document: the colouring worker runs it (detecting a language tries every grammar and costs up to
// tens of milliseconds a block), the page applies what it gives to its own element.
import type { HLJSApi } from 'highlight.js'
import { highlighter, labelledLanguages, languagesOf, type Highlighter } from './highlighter'

// What the page reads from a `pre code` element.
export interface CodeBlock {
  text: string
  // The class names of the code element and of its parent, which name its language.
  codeClass: string
  preClass: string
  // Element children inside the code: highlight.js warns of unescaped markup.
  children: number
}

// What the page does to the element: its markup, then the data attribute, then the classes, in
// the order the library does it (the order of the attributes in the markup follows).
export interface Colouring {
  html: string
  highlighted: string | null
  classes: string[]
}

// null: the block is left as it is (no language to colour it in, or the library failed on it).
// The library has the block's languages loaded.
export function colourCode(block: CodeBlock, hljs: HLJSApi): Colouring | null {
  const added: string[] = []
  const element = {
    className: block.codeClass,
    parentNode: { className: block.preClass },
    children: { length: block.children },
    textContent: block.text,
    innerHTML: null as string | null,
    dataset: {} as Record<string, string>,
    classList: { add: (name: string) => void added.push(name) },
  }
  try {
    hljs.highlightElement(element as unknown as HTMLElement)
  } catch {
    return null
  }
  if (element.innerHTML === null) return null
  return { html: element.innerHTML, highlighted: element.dataset.highlighted ?? null, classes: added }
}

// The colouring worker's messages: a few blocks at a time, answered together in the same order
// under the request's number (the worker serves every preview).
export interface ColourRequest {
  id: number
  blocks: CodeBlock[]
  // Fence labels whose languages are loaded ahead, while the page is still busy with the view.
  warm?: string[]
}
export interface ColourAnswer {
  id: number
  colourings: Array<Colouring | null>
}

export async function answerColours(request: ColourRequest, using: Highlighter = highlighter()): Promise<ColourAnswer> {
  const warm = labelledLanguages(request.warm ?? [])
  const hljs = await using.load([...request.blocks.flatMap(languagesOf), ...warm])
  // A grammar is compiled the first time it colours, tens of milliseconds for the first block of
  // a session: a warmed language is compiled now, before its first block is asked for.
  for (const language of warm) {
    try {
      hljs.highlight('x', { language, ignoreIllegals: true })
    } catch {
      // Its first block reports what is wrong with it.
    }
  }
  return { id: request.id, colourings: request.blocks.map((block) => colourCode(block, hljs)) }
}
