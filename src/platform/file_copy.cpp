#include "platform/file_copy.hpp"

#include <unistd.h>

#include <atomic>

namespace velto::platform {
namespace {

ssize_t kernel_copy_piece(int in, int out, std::size_t most) {
  return ::copy_file_range(in, nullptr, out, nullptr, most, 0);
}

std::atomic<CopyPiece> g_copy_piece{kernel_copy_piece};

}  // namespace

ssize_t copy_piece(int in, int out, std::size_t most) { return g_copy_piece.load()(in, out, most); }

void replace_copy_piece(CopyPiece piece) { g_copy_piece = piece ? piece : kernel_copy_piece; }

}  // namespace velto::platform
