#include "ipc/app_error.hpp"

#include <cstring>

namespace velto {

AppError AppError::io(int errnum) { return {Kind::Io, os_error_text(errnum)}; }

AppError AppError::io(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) return io(ec.value());
  return {Kind::Io, ec.message()};
}

std::string_view AppError::code() const {
  switch (kind) {
    case Kind::Io:
      return "IO_ERROR";
    case Kind::Json:
      return "JSON_ERROR";
    case Kind::NotFound:
      return "NOT_FOUND";
    case Kind::InvalidArgument:
      return "INVALID_ARGUMENT";
    case Kind::FileTooLarge:
      return "FILE_TOO_LARGE";
    case Kind::Terminal:
      return "TERMINAL_ERROR";
  }
  return "IO_ERROR";
}

std::string AppError::display() const {
  switch (kind) {
    case Kind::Io:
      return "IO error: " + detail;
    case Kind::Json:
      return "JSON error: " + detail;
    case Kind::NotFound:
      return "Not found: " + detail;
    case Kind::InvalidArgument:
      return "Invalid argument: " + detail;
    case Kind::FileTooLarge:
      return "File too large: " + detail;
    case Kind::Terminal:
      return "Terminal error: " + detail;
  }
  return detail;
}

std::string os_error_text(int errnum) {
  char buf[256];
  const char* text = strerror_r(errnum, buf, sizeof buf);  // GNU form returns the text
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace velto
