// The preview's lexing worker: the page sends each text to show, the worker answers with the
// blocks marked writes for it, as a change to the blocks of its last whole answer.
import { BlockPieces } from '../../editor/markdownBlocks'
import type { BlockRecord } from '../../editor/markdownRecords'

// A quick look goes this far past an edit before the whole text is lexed: some screens of text.
export const GLANCE_CHARS = 16_000

export interface BlocksRequest {
  text: string
}

// The blocks are the last whole answer's first `head`, then `blocks`, then its last `tail`.
// `whole` false: a quick look, the first blocks only (`tail` 0), a whole answer follows.
// `more`: the answer goes on from the last one, whose blocks come first (`head` and `tail` 0).
export interface BlocksAnswer {
  whole: boolean
  head: number
  tail: number
  blocks: BlockRecord[]
  more?: boolean
  // The text could not be lexed; the last whole answer is forgotten.
  error?: string
}

export function blockServer(reply: (answer: BlocksAnswer) => void): (request: BlocksRequest) => void {
  let pieces = new BlockPieces()
  let last: readonly BlockRecord[] = []
  const headOf = (records: readonly BlockRecord[]) => {
    let head = 0
    while (head < records.length && head < last.length && records[head] === last[head]) head++
    return head
  }
  return ({ text }) => {
    try {
      const glanced = pieces.glance(text, GLANCE_CHARS)
      if (glanced) {
        const head = headOf(glanced)
        reply({ whole: false, head, tail: 0, blocks: glanced.slice(head) })
      }
      // A long lex sends its blocks as it goes past the quick look, each part after the last.
      let sent = 0
      const records = pieces.update(text, (soFar) => {
        if (soFar.length <= (glanced?.length ?? 0)) return
        if (sent === 0) {
          const head = headOf(soFar)
          reply({ whole: false, head, tail: 0, blocks: soFar.slice(head) })
        } else {
          reply({ whole: false, head: 0, tail: 0, blocks: soFar.slice(sent), more: true })
        }
        sent = soFar.length
      })
      if (sent > 0) {
        reply({ whole: true, head: 0, tail: 0, blocks: records.slice(sent), more: true })
      } else {
        const head = headOf(records)
        let tail = 0
        while (
          tail < records.length - head &&
          tail < last.length - head &&
          records[records.length - 1 - tail] === last[last.length - 1 - tail]
        )
          tail++
        reply({ whole: true, head, tail, blocks: records.slice(head, records.length - tail) })
      }
      last = records
    } catch (error) {
      pieces = new BlockPieces()
      last = []
      reply({ whole: true, head: 0, tail: 0, blocks: [], error: String(error) })
    }
  }
}
