// A unit test reaches no server: an IPC call a test did not mock fails at once, by name, instead
// of trying the page's default origin on this machine.
const pageFetch = globalThis.fetch
globalThis.fetch = ((input: RequestInfo | URL, init?: RequestInit) => {
  const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url
  if (/^https?:/.test(new URL(url, location.href).protocol))
    return Promise.reject(new TypeError(`Failed to fetch: a unit test reaches no server (${url})`))
  return pageFetch(input, init)
}) as typeof fetch

export {}
