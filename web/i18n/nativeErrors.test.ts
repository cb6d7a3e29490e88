import { describe, expect, it } from 'vitest'
import { nativeErrorParams as nativeErrors } from '../ipc/commands.generated'
import enUS from './en-US'
import zhCN from './zh-CN'

// Every key the native half can answer with (its list, written from the native declaration by the
// build) has its text in both tables, with no placeholder the failure does not send.
describe('the native half failures', () => {
  const listed = Object.entries(nativeErrors as Record<string, string[]>)
  const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1])

  it.each([
    ['en-US', enUS.nativeErrors as Record<string, string>],
    ['zh-CN', zhCN.nativeErrors as Record<string, string>],
  ])('are worded in %s', (_locale, table) => {
    expect(listed.filter(([key]) => !table[key]).map(([key]) => key)).toEqual([])
    const unsent = listed.filter(([key, params]) => placeholders(table[key] ?? '').some((p) => !params.includes(p)))
    expect(unsent.map(([key]) => key)).toEqual([])
    // A text for a key the native half no longer sends is left over.
    expect(Object.keys(table).filter((key) => !(key in nativeErrors))).toEqual([])
  })
})
