// Native pickers and message boxes, and the page's alert/confirm in their place.
import { invoke } from './core'

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  directory?: boolean
  multiple?: boolean
  defaultPath?: string
  title?: string
  filters?: DialogFilter[]
}

export type OpenDialogResult = string | { path: string } | Array<string | { path: string }> | null

export type MessageKind = 'info' | 'warning' | 'error'

export interface MessageOptions {
  title?: string
  kind?: MessageKind
  // The accepting button's label, in place of the interface language's "Confirm".
  okLabel?: string
  // Yes loses something (a file, changes, text): Enter and the focus start on Cancel.
  destructive?: boolean
}

// The native boxes' own words in the interface language; the page that knows the language sets
// them (the host's defaults are the toolkit's, in the process's language).
export interface DialogTexts {
  ok: string
  confirm: string
  cancel: string
  // The pickers' buttons and titles.
  open: string
  select: string
  pickerCancel: string
  openFile: string
  selectFolder: string
}

let dialogTexts: () => Partial<DialogTexts> = () => ({})

export function setDialogTexts(texts: () => Partial<DialogTexts>): void {
  dialogTexts = texts
}

// Resolves to the chosen path (or paths with `multiple`), null when cancelled.
export function open(options: OpenDialogOptions = {}): Promise<OpenDialogResult> {
  const { directory = false, multiple = false, defaultPath, filters } = options
  const texts = dialogTexts()
  const title = options.title ?? (directory ? texts.selectFolder : texts.openFile)
  return invoke<OpenDialogResult>('plugin:dialog|open', {
    options: {
      directory,
      multiple,
      defaultPath,
      title,
      filters,
      acceptLabel: directory ? texts.select : texts.open,
      cancelLabel: texts.pickerCancel,
    },
  }).then((answer) => answer ?? null)
}

export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  await invoke('plugin:dialog|message', {
    message: text,
    title: options.title ?? 'Velto',
    kind: options.kind ?? 'info',
    buttons: 'Ok',
    okLabel: options.okLabel ?? dialogTexts().ok,
  })
}

// A yes/no box; resolves true only when the user accepts.
export async function confirm(text: string, options: MessageOptions = {}): Promise<boolean> {
  const texts = dialogTexts()
  const answer = await invoke<unknown>('plugin:dialog|message', {
    message: text,
    title: options.title ?? 'Velto',
    kind: options.kind ?? 'warning',
    buttons: 'OkCancel',
    okLabel: options.okLabel ?? texts.confirm,
    cancelLabel: texts.cancel,
    ...(options.destructive ? { defaultButton: 'cancel' } : {}),
  })
  return answer === true
}

// alert shows the native box and returns at once. A page script cannot block on an IPC answer,
// so confirm becomes a function that resolves later to the answer: our own code awaits
// `confirm` from this module; a caller of window.confirm must await it as well.
export function installDialogOverrides(win: Window = window): void {
  win.alert = (text?: unknown) => {
    message(String(text ?? '')).catch((error) => console.warn('[Shell] alert failed:', error))
  }
  ;(win as unknown as { confirm: (text?: unknown) => Promise<boolean> }).confirm = (text?: unknown) =>
    confirm(String(text ?? '')).catch(() => false)
}
