// What the lexing side and the page both keep of a text's blocks, free of either's libraries.

// What a pass over a text's blocks works out, remembered by key for the pass under way and the
// two passes before it, so that an edit undone (a fence opener deleted and typed again, which
// turns every later block over twice) finds its blocks again.
export class Generations<V> {
  private current = new Map<string, V>()
  private last = new Map<string, V>()
  private before = new Map<string, V>()

  get(key: string): V | undefined {
    return this.current.get(key) ?? this.last.get(key) ?? this.before.get(key)
  }

  has(key: string): boolean {
    return this.get(key) !== undefined
  }

  // Remembered for the pass under way.
  set(key: string, value: V) {
    this.current.set(key, value)
  }

  // A pass went through the whole text: what the pass before it used and it did not is forgotten.
  settle() {
    this.before = this.last
    this.last = this.current
    this.current = new Map()
  }

  clear() {
    this.current = new Map()
    this.last = new Map()
    this.before = new Map()
  }
}

// A top-level block as marked writes it alone, in the context of the whole text.
export interface BlockRecord {
  html: string
  depth: number
  // No raw HTML: the HTML is marked's own, whose elements close where they open.
  plain: boolean
}
