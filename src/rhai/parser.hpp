// Builds a Module (functions plus the main body) from script text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rhai/ast.hpp"

namespace velto::rhai {

struct ParseFailure {
  std::string message;  // e.g. "Expecting ';' to terminate this statement"
  Position position;
};

struct ParseOptions {
  int max_expr_depth = 64;
  int max_function_expr_depth = 32;
  // Variables that exist before the script starts (the host's scope), in slot order.
  std::vector<std::string> predeclared;
  std::vector<bool> predeclared_constant;
  // An eval() text runs inside a call, where no function can be defined.
  bool allow_functions = true;
};

// Throws ParseFailure.
std::unique_ptr<Module> parse_module(std::string_view source, const ParseOptions& options);

}  // namespace velto::rhai
