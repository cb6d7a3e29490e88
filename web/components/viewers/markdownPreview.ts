// The Markdown preview's work, kept off the page's thread where it can be and sliced where it
// cannot: a worker lexes the text and writes each block's HTML (markdownLexing), the page
// sanitises the blocks run by run in short slices (BlockAssembler), a second worker colours the
// code (codeColours), and the frame gets the changes in parts of bounded size, the next part once
// it has shown the last. What the frame ends up with is what rendering the whole text gives.
// Where no worker can run, their work is done on the page, a message at a time.
import { BlockAssembler, parseInert, type RunCursor } from '../../editor/markdown'
import { Generations, type BlockRecord } from '../../editor/markdownRecords'
import type { CodeBlock, ColourAnswer } from './codeColours'
import type { BlocksAnswer, BlocksRequest } from './markdownLexing'
import { colourListeners, colourWorker, connect, lexingChannel, nextColourId, type Port } from './markdownWorkers'

// Page work in one go before the page takes its input again.
export const SLICE_MS = 16
// HTML sent to the frame in one message; the frame builds it in one go.
export const PART_CHARS = 64_000
// Code sent to the colouring worker at a time, so the preview's latest needs wait little.
const COLOUR_CHARS = 8_000

const FENCE_LABEL = /^ {0,3}(?:`{3,}|~{3,})[ \t]*([^\s`]+)/gm
const WARM_LABELS = 16

// The labels of a text's first fences, as many as a first look needs.
export function fenceLabels(text: string): string[] {
  const labels = new Set<string>()
  for (const match of text.matchAll(FENCE_LABEL)) {
    labels.add(match[1])
    if (labels.size === WARM_LABELS) break
  }
  return [...labels]
}

// A change to the frame's blocks: `remove` blocks from `at` give way to `blocks`.
export interface PreviewEdit {
  at: number
  remove: number
  blocks: string[]
}

// "rendering": the frame is behind the text; "shown": it shows all of it; "coloured": its code
// is coloured too.
export type PreviewState = 'rendering' | 'shown' | 'coloured'

// The edits that turn `old` into `next`, as far as `room` characters of HTML go (at least one
// block): the blocks that differ where both have as many, else the stretch between their
// common head and tail, replaced block for block, the rest of it with the last part.
export function frameEdits(old: readonly string[], next: readonly string[], room = PART_CHARS): PreviewEdit[] {
  const common = Math.min(old.length, next.length)
  let head = 0
  while (head < common && old[head] === next[head]) head++
  let tail = 0
  while (tail < common - head && old[old.length - 1 - tail] === next[next.length - 1 - tail]) tail++
  const oldEnd = old.length - tail
  const newEnd = next.length - tail
  const edits: PreviewEdit[] = []
  if (oldEnd === newEnd) {
    for (let i = head; i < newEnd && room > 0;) {
      if (old[i] === next[i]) {
        i++
        continue
      }
      const blocks: string[] = []
      for (; i < newEnd && old[i] !== next[i] && (blocks.length === 0 || room > 0); i++) {
        blocks.push(next[i])
        room -= next[i].length + 1
      }
      edits.push({ at: i - blocks.length, remove: blocks.length, blocks })
    }
    return edits
  }
  const blocks: string[] = []
  for (let i = head; i < newEnd && (blocks.length === 0 || room > 0); i++) {
    blocks.push(next[i])
    room -= next[i].length + 1
  }
  const remove = head + blocks.length === newEnd ? oldEnd - head : Math.min(oldEnd - head, blocks.length)
  return [{ at: head, remove, blocks }]
}

const nextFrame = (then: () => void) =>
  typeof requestAnimationFrame === 'function'
    ? requestAnimationFrame(then)
    : (setTimeout(then, 16) as unknown as number)
const cancelFrame = (frame: number) =>
  typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(frame) : clearTimeout(frame)

interface Pass {
  runs: Generator<string, void>
  out: string[]
  withCode: string[]
  whole: boolean
  at: RunCursor
}

// A run's code elements, parsed where nothing loads or runs, while their colours are on the way.
interface Colouring {
  html: string
  box: HTMLElement
  codes: HTMLElement[]
}

export class MarkdownPreview {
  private readonly assembler: BlockAssembler
  private readonly lexing: Port<BlocksRequest>
  private readonly colouring = colourWorker()
  private readonly hearColours = (answer: ColourAnswer) => this.colouredCode(answer)
  // The blocks of the last whole answer and its text; the text being lexed and the next one.
  private blocks: BlockRecord[] = []
  // The blocks of the answers under way, for one that goes on from them.
  private partial: BlockRecord[] = []
  private lexedText: string | null = null
  private lexingText: string | null = null
  private nextText: string | null = null
  private pass: Pass | null = null
  // The last pass over the first blocks of answers under way, which one that goes on continues.
  private partialPass: Pass | null = null
  // The runs made last: all of the text's when `whole`, otherwise its first ones; those of them
  // with code, in order.
  private output: string[] = []
  private whole = false
  private withCode: string[] = []
  // What the frame shows once it has taken every edit sent; null while there is no frame.
  private frame: string[] | null = null
  private frameBusy = false
  private timer: ReturnType<typeof setTimeout> | null = null
  private paced: number | null = null
  // Runs with their code coloured, by their HTML; the colours under way; where to colour next.
  private readonly coloured = new Generations<string>()
  private inFlight: { id: number; asked: Array<{ run: Colouring; code: number }> } | null = null
  private cursor = 0
  private from = 0
  private state: PreviewState | null = null
  private disposed = false

  constructor(
    private readonly show: (edits: PreviewEdit[]) => void,
    private readonly report: (state: PreviewState) => void = () => {},
    // Runs each newly made run of sanitised HTML through this before it is shown.
    finish?: (html: string) => string,
  ) {
    this.assembler = new BlockAssembler(finish)
    this.lexing = connect<BlocksRequest, BlocksAnswer>(
      typeof Worker === 'undefined' || typeof MessageChannel === 'undefined' ? null : lexingChannel,
      async () => (await import('./markdownLexing')).blockServer,
      (answer) => this.lexed(answer),
    )
    colourListeners.add(this.hearColours)
  }

  // The text to show; a text that arrives while another is lexed waits for it, and only the
  // latest is lexed then.
  update(text: string) {
    if (this.lexingText !== null) {
      this.nextText = text
      return
    }
    this.nextText = null
    if (text === this.lexedText) return
    if (this.lexedText === null && this.lexingText === null) {
      // The first text's fenced languages load in the colouring worker while its blocks are lexed.
      const warm = fenceLabels(text)
      if (warm.length > 0) this.colouring.hint({ id: 0, blocks: [], warm })
    }
    this.lexingText = text
    this.lexing.post({ text })
    this.tell('rendering')
  }

  // A frame that shows nothing yet, and takes edits from now on.
  attach() {
    this.frame = []
    this.frameBusy = false
    this.state = null
    this.schedule()
  }

  detach() {
    this.frame = null
  }

  // The frame has applied the last edits; the next part follows once it has been drawn.
  shown() {
    this.frameBusy = false
    if (this.paced !== null) cancelFrame(this.paced)
    this.paced = nextFrame(() => {
      this.paced = null
      this.schedule()
    })
  }

  // Where the preview is scrolled to, as a part of its height: code there is coloured first.
  lookAt(ratio: number) {
    this.from = Math.max(0, Math.min(1, ratio))
    this.cursor = Math.floor(this.from * this.withCode.length)
  }

  dispose() {
    this.disposed = true
    this.lexing.close()
    colourListeners.delete(this.hearColours)
    if (this.timer !== null) clearTimeout(this.timer)
    if (this.paced !== null) cancelFrame(this.paced)
    this.pass = null
    this.frame = null
    // What it remembers of the text (its blocks, runs and colours) goes now, whoever still holds
    // the preview itself (a frame's last message, a callback the engine has not dropped yet).
    this.blocks = []
    this.partial = []
    this.partialPass = null
    this.output = []
    this.withCode = []
    this.coloured.clear()
    this.assembler.forget()
    this.inFlight = null
    this.lexedText = this.lexingText = this.nextText = null
  }

  private lexed(answer: BlocksAnswer) {
    if (this.disposed) return
    if (answer.whole) {
      this.lexedText = this.lexingText
      this.lexingText = null
    }
    if (answer.error !== undefined) {
      console.error('[MarkdownEditor] Parse error:', answer.error)
      this.blocks = []
      this.partial = []
      this.partialPass = null
      this.assembler.forget()
      this.pass = null
      this.done({ out: ['<p>Render error</p>'], withCode: [], whole: true })
    } else {
      const kept = this.blocks
      const before = answer.more ? this.partial : kept.slice(0, answer.head)
      const blocks = [...before, ...answer.blocks, ...(answer.whole ? kept.slice(kept.length - answer.tail) : [])]
      if (answer.whole) this.blocks = blocks
      this.partial = answer.whole ? [] : blocks
      const prior = answer.more ? (this.pass ?? this.partialPass) : null
      const at = prior ? { ...prior.at } : { index: 0, standards: false }
      this.pass = {
        runs: this.assembler.runs(blocks, answer.whole, at),
        out: prior ? [...prior.out] : [],
        withCode: prior ? [...prior.withCode] : [],
        whole: answer.whole,
        at,
      }
      this.partialPass = null
    }
    if (answer.whole && this.nextText !== null) this.update(this.nextText)
    this.schedule()
  }

  private schedule() {
    if (this.timer === null && !this.disposed) this.timer = setTimeout(() => this.work())
  }

  private work() {
    this.timer = null
    const pass = this.pass
    if (pass) {
      const end = performance.now() + SLICE_MS
      try {
        for (let step = pass.runs.next(); ; step = pass.runs.next()) {
          if (step.done) {
            this.pass = null
            if (!pass.whole) this.partialPass = pass
            this.done(pass)
            break
          }
          pass.out.push(step.value)
          if (step.value.includes('<pre')) pass.withCode.push(step.value)
          if (performance.now() >= end) break
        }
      } catch (error) {
        console.error('[MarkdownEditor] Parse error:', error)
        this.assembler.forget()
        this.pass = null
        this.partialPass = null
        this.done({ out: ['<p>Render error</p>'], withCode: [], whole: true })
      }
      // A long pass shows its first runs as they come, in place of as many of the frame's.
      if (this.pass === pass) this.done({ ...pass, whole: false })
    }
    this.colourNext()
    this.sync()
    if (this.pass) this.schedule()
  }

  private done({ out, withCode, whole }: Pick<Pass, 'out' | 'withCode' | 'whole'>) {
    if (this.withCode !== withCode) this.cursor = Math.floor(this.from * withCode.length)
    this.output = out
    this.withCode = withCode
    this.whole = whole
    if (whole) {
      for (const html of withCode) {
        const coloured = this.coloured.get(html)
        if (coloured !== undefined) this.coloured.set(html, coloured)
      }
      this.coloured.settle()
    }
  }

  // The frame first gets every block of the text, coloured where the colours are known, and only
  // then the colours of blocks it already shows: each part costs the window its layout, and a
  // block sent twice costs it twice.
  private sync() {
    const frame = this.frame
    if (!frame || this.frameBusy) return
    const inFrame = new Set(frame)
    // A block alike in its HTML to others (the same code twice) is one key for them all: its
    // coloured form, once the frame shows it anywhere, stands for every copy, so that a part never
    // takes back the colours an earlier part sent.
    const kept = (html: string) => {
      const coloured = this.coloured.get(html)
      return coloured !== undefined && inFrame.has(coloured) ? coloured : inFrame.has(html) ? html : (coloured ?? html)
    }
    const blocks = (keep: boolean) => {
      const shown = this.output.map((html) => (keep ? kept(html) : (this.coloured.get(html) ?? html)))
      return frameEdits(frame, this.whole ? shown : shown.concat(frame.slice(shown.length)))
    }
    let edits = blocks(true)
    const whole = edits.length === 0
    if (whole) edits = blocks(false)
    if (edits.length === 0) {
      this.tell()
      return
    }
    for (const edit of edits) frame.splice(edit.at, edit.remove, ...edit.blocks)
    this.frameBusy = true
    this.tell(whole && !this.behind() ? 'shown' : 'rendering')
    this.show(edits)
  }

  private behind() {
    return this.pass !== null || !this.whole || this.lexingText !== null
  }

  private tell(state?: PreviewState) {
    if (!state) {
      state = this.behind()
        ? 'rendering'
        : this.withCode.some((html) => !this.coloured.has(html))
          ? 'shown'
          : 'coloured'
    }
    if (state !== this.state) {
      this.state = state
      this.report(state)
    }
  }

  // The next code to colour: from where the preview is scrolled to on, then from the top.
  private colourNext() {
    if (this.inFlight) return
    const runs = this.withCode
    const asked: Array<{ run: Colouring; code: number }> = []
    const blocks: CodeBlock[] = []
    let room = COLOUR_CHARS
    for (let seen = 0; seen < runs.length && room > 0; seen++, this.cursor++) {
      if (this.cursor >= runs.length) this.cursor = 0
      const html = runs[this.cursor]
      if (this.coloured.has(html) || asked.some((a) => a.run.html === html)) continue
      const box = parseInert(html)
      const codes = Array.from(box.querySelectorAll<HTMLElement>('pre code'))
      if (codes.length === 0) this.coloured.set(html, html)
      const run = { html, box, codes }
      codes.forEach((code, i) => {
        const text = code.textContent ?? ''
        blocks.push({
          text,
          codeClass: String(code.className),
          preClass: String((code.parentNode as Element).className),
          children: code.children.length,
        })
        asked.push({ run, code: i })
        room -= text.length + 1
      })
    }
    if (blocks.length === 0) return
    this.inFlight = { id: nextColourId(), asked }
    this.colouring.post({ id: this.inFlight.id, blocks })
  }

  private colouredCode(answer: ColourAnswer) {
    if (this.disposed || answer.id !== this.inFlight?.id) return
    const { asked } = this.inFlight
    this.inFlight = null
    asked.forEach(({ run, code }, i) => {
      const colouring = answer.colourings[i]
      if (!colouring) return
      const element = run.codes[code]
      element.innerHTML = colouring.html
      if (colouring.highlighted !== null) element.dataset.highlighted = colouring.highlighted
      for (const name of colouring.classes) element.classList.add(name)
    })
    for (const { run } of asked) if (!this.coloured.has(run.html)) this.coloured.set(run.html, run.box.innerHTML)
    this.schedule()
  }
}
