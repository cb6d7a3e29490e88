// Words a command's failure in the interface language: the native half sends a key with its
// parameters for each failure of its own, and the page's tables hold the text for every key.
import type { CommandError } from '../ipc/types'
import { i18n, translate } from '../i18n'

export function nativeErrorPath(key: string): string {
  return `nativeErrors.${key}`
}

// The worded failure, or null when it carries no key the tables know (Git's own report, an
// older native half); the caller then shows the message as it came.
export function keyedErrorText(error?: Partial<CommandError> | null): string | null {
  if (!error?.key || !i18n.global.te(nativeErrorPath(error.key), 'en-US')) return null
  return translate(nativeErrorPath(error.key), error.params ?? {})
}

export function commandErrorText(error?: Partial<CommandError> | null): string {
  return keyedErrorText(error) ?? error?.message ?? ''
}
