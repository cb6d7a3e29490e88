// The whole text rendered at once, and block by block as the preview does it: the reference
// every preview must equal.
import { BlockAssembler, sanitizeHtml } from './markdown'
import { BlockPieces, marked } from './markdownBlocks'

export function renderMarkdown(text: string): string {
  try {
    return sanitizeHtml(marked.parse(text ?? '', { async: false }) as string)
  } catch (error) {
    console.error('[MarkdownEditor] Parse error:', error)
    return '<p>Render error</p>'
  }
}

// The whole text's runs at once: the blocks written by marked, then sanitised run by run.
export class BlockRenderer {
  private readonly pieces = new BlockPieces()
  private readonly assembler: BlockAssembler

  constructor(finish?: (html: string) => string) {
    this.assembler = new BlockAssembler(finish)
  }

  render(text: string): string[] {
    try {
      return [...this.assembler.runs(this.pieces.update(text ?? ''), true)]
    } catch (error) {
      console.error('[MarkdownEditor] Parse error:', error)
      this.assembler.forget()
      return ['<p>Render error</p>']
    }
  }
}
