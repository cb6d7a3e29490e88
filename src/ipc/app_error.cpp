#include "ipc/app_error.hpp"

#include <cstring>

namespace velto {

AppError AppError::io(int errnum) { return {Kind::Io, os_error_text(errnum)}; }

AppError AppError::io(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) return io(ec.value());
  return {Kind::Io, ec.message()};
}

// Each kind's key is its code.
std::string_view AppError::code() const { return kind_key().key; }

const ErrorKey& AppError::kind_key() const {
  switch (kind) {
    case Kind::Io:
      return errors::IoFailed;
    case Kind::Json:
      return errors::JsonFailed;
    case Kind::NotFound:
      return errors::NotFound;
    case Kind::InvalidArgument:
      return errors::InvalidArgument;
    case Kind::FileTooLarge:
      return errors::FileTooLarge;
    case Kind::Terminal:
      return errors::TerminalFailed;
  }
  return errors::IoFailed;
}

Fault AppError::fault() const {
  if (key.empty()) return Fault(kind_key(), {{"detail", detail}});
  Fault own(display());
  own.key = key;
  own.params = params;
  return own;
}

// The kind's English text around the detail: "Not found: …" and the like.
std::string AppError::display() const { return Fault(kind_key(), {{"detail", detail}}).message; }

std::string os_error_text(int errnum) {
  char buf[256];
  const char* text = strerror_r(errnum, buf, sizeof buf);  // GNU form returns the text
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace velto
