// Work cut into pieces that each run in a task of their own, so the page answers between them:
// a first view's module, its mount and its language do not add up into one long wait.
export const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve))

// After the page has painted what it has.
export const afterPaint = (): Promise<void> =>
  new Promise((resolve) =>
    typeof requestAnimationFrame === 'function'
      ? requestAnimationFrame(() => setTimeout(resolve))
      : setTimeout(resolve),
  )
