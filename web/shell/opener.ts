// Hands web, mail and telephone addresses to the system's handler.
import { invoke } from './core'

export function openUrl(target: string): Promise<void> {
  return invoke<void>('plugin:shell|open', { path: target })
}

const external = /^(https?:\/\/|mailto:|tel:)/i

// A link with target _blank to such an address opens outside and the page stays where it is.
export function installExternalLinkHandler(doc: Document = document): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented) return
    let node = event.target as Node | null
    while (node && !(node instanceof HTMLAnchorElement)) node = node.parentNode
    const link = node as HTMLAnchorElement | null
    if (!link || link.target !== '_blank') return
    // The written address decides, so a relative link never leaves the app.
    const written = (link.getAttribute('href') ?? '').trim()
    if (!external.test(written)) return
    event.preventDefault()
    openUrl(link.href).catch((error) => console.warn('[Shell] opening a link failed:', error))
  }
  doc.addEventListener('click', onClick, true)
  return () => doc.removeEventListener('click', onClick, true)
}
