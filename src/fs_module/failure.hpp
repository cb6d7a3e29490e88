#pragma once
// A command's own failure: a code and what the page words (a key, or a text shown as it is).
// AppError values keep their one code table; commands with codes of their own build these directly.
#include <string>

#include "ipc/app_error.hpp"
#include "ipc/fault.hpp"
#include "ipc/result.hpp"

namespace velto::fs_ops {

struct Failure {
  std::string code;
  Fault fault;

  static Failure from(const AppError& e) { return {std::string(e.code()), e.fault()}; }
};

template <class T>
using FsResult = Result<T, Failure>;

}  // namespace velto::fs_ops
