// The operating-system layer; each area adds its pairs of files here.
