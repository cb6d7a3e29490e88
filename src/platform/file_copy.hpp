#pragma once
// The kernel's copy of a file's bytes from one open file to another, as the copy of a file tree
// takes it a piece at a time. A test puts a copy of its own in its place (one that is cut short,
// one that runs out of space) to see what such a copy leaves.
#include <sys/types.h>

#include <cstddef>

namespace velto::platform {

// Up to `most` bytes from `in` to `out` at their offsets (copy_file_range's shape): how many were
// copied, 0 at the end of `in`, -1 with errno set.
using CopyPiece = ssize_t (*)(int in, int out, std::size_t most);

ssize_t copy_piece(int in, int out, std::size_t most);

// `piece` in place of the kernel's copy for the whole process; nullptr puts the kernel's back.
void replace_copy_piece(CopyPiece piece);

}  // namespace velto::platform
