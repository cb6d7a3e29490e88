#pragma once
// A command's own failure: a code and the message shown to the user. AppError values keep their
// one code table; commands with codes of their own build these directly.
#include <string>

#include "ipc/app_error.hpp"
#include "ipc/result.hpp"

namespace velto::fs_ops {

struct Failure {
  std::string code;
  std::string message;

  static Failure from(const AppError& e) { return {std::string(e.code()), e.display()}; }
};

template <class T>
using FsResult = Result<T, Failure>;

}  // namespace velto::fs_ops
