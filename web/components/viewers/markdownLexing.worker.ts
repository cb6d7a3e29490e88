// The preview's lexing worker: marked runs here, off the page's thread.
import { blockServer, type BlocksRequest } from './markdownLexing'

const serve = blockServer((answer) => self.postMessage(answer))
self.onmessage = (event: MessageEvent<BlocksRequest>) => serve(event.data)
