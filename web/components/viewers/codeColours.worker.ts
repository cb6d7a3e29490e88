// The preview's colouring worker: highlight.js and its grammars live here, off the page's thread.
import { answerColours, type ColourRequest } from './codeColours'

self.onmessage = async (event: MessageEvent<ColourRequest>) => self.postMessage(await answerColours(event.data))
