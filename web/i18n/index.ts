// The two message tables behind the interface translator, which follows the language chosen in the
// settings; `translate` gives code outside components the same texts, so no screen mixes languages.
import { createI18n } from 'vue-i18n'
import enUS from './en-US'
import zhCN from './zh-CN'

export const LANGUAGE_STORAGE_KEY = 'velto_language'
export const SUPPORTED_LANGUAGES = ['zh-CN', 'en-US'] as const
export type MessageSchema = typeof zhCN

const messages = { 'zh-CN': zhCN, 'en-US': enUS }

function storedLanguage(): string {
  try {
    return globalThis.localStorage?.getItem(LANGUAGE_STORAGE_KEY) || 'zh-CN'
  } catch {
    return 'zh-CN'
  }
}

export function createInterfaceTranslator(locale = storedLanguage()) {
  return createI18n({
    legacy: false,
    globalInjection: true,
    locale,
    fallbackLocale: 'en-US',
    messages,
    missingWarn: false,
    fallbackWarn: false,
  })
}

export const i18n = createInterfaceTranslator()

// The text of a key in the interface language, for code outside components.
export function translate(key: string, values: Record<string, unknown> = {}): string {
  return i18n.global.t(key, values)
}

// Switches the interface at once and remembers the choice for the next start.
export function setLanguage(code: string): void {
  i18n.global.locale.value = code as typeof i18n.global.locale.value
  try {
    globalThis.localStorage?.setItem(LANGUAGE_STORAGE_KEY, code)
  } catch {
    // Storage may be unavailable; the switch still holds for this page.
  }
}

export function currentLanguage(): string {
  return i18n.global.locale.value
}
