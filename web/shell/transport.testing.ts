// The command channel of the unit tests: every call goes to `call`; no event is ever delivered.
import { useTransport } from './core'
import type { Transport } from './transport'

export function useFakeTransport(call: Transport['call']): Transport {
  const fake: Transport = { kind: 'http', call, subscribe: async () => {}, unsubscribe: () => {}, fileUrl: (p) => p }
  useTransport(fake)
  return fake
}
