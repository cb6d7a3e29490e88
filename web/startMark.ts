// The entry script's first module: its clock reading is when the application script began to run.
export const scriptStart = performance.now()
