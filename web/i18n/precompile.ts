// The message tables compiled at build time (see the build's configuration); kept here, beside
// them, so their test compiles them the same way.
import { baseCompile } from '@intlify/message-compiler'

export type MessageTable = { [key: string]: string | MessageTable }

// Every message of a table compiled as the translator compiles it when first shown.
export function precompileMessages(table: MessageTable, prefix: string): Record<string, unknown> {
  return Object.fromEntries(
    Object.entries(table).map(([key, value]) => {
      const path = `${prefix}.${key}`
      if (typeof value !== 'string') return [key, precompileMessages(value, path)]
      const { ast } = baseCompile(value, {
        jit: true,
        location: false,
        minify: true,
        onError: (error) => {
          throw new Error(`message ${path}: ${error.message}`)
        },
      })
      // A message of plain text is read by its text alone; its parts need not ship.
      const body = (ast as { b?: { s?: unknown; i?: unknown } }).b
      if (typeof body?.s === 'string') delete body.i
      return [key, ast]
    }),
  )
}
