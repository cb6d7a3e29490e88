// The preview's lexing worker: marked runs here, off the page's thread. It serves every preview,
// each over a port of its own with a lexer of its own; a preview's last message closes its port.
import { blockServer, type BlocksRequest } from './markdownLexing'

self.onmessage = (event: MessageEvent<{ port?: MessagePort }>) => {
  const port = event.data?.port
  if (!(port instanceof MessagePort)) return
  const serve = blockServer((answer) => port.postMessage(answer))
  port.onmessage = (message: MessageEvent<BlocksRequest | { close: true }>) => {
    if ('close' in message.data) port.close()
    else serve(message.data)
  }
}
