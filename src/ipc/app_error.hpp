#pragma once
#include <string>
#include <string_view>
#include <system_error>

#include "ipc/fault.hpp"
#include "ipc/result.hpp"

namespace velto {

// The shared error kinds; every place that turns one into an answer uses code()/display().
struct AppError {
  enum class Kind { Io, Json, NotFound, InvalidArgument, FileTooLarge, Terminal };
  Kind kind;
  std::string detail;
  std::string key = {};  // when the page words this failure itself (ipc/fault.hpp)
  FaultParams params = {};

  static AppError io(int errnum);                 // from errno
  static AppError io(const std::error_code& ec);  // from std::filesystem and friends
  static AppError io_text(std::string text) { return {Kind::Io, std::move(text)}; }
  static AppError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static AppError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
  static AppError invalid_argument(std::string text) { return {Kind::InvalidArgument, std::move(text)}; }
  static AppError keyed(Kind kind, const Fault& f) { return {kind, f.message, f.key, f.params}; }
  static AppError file_too_large(std::string text) { return {Kind::FileTooLarge, std::move(text)}; }
  static AppError terminal(std::string text) { return {Kind::Terminal, std::move(text)}; }

  std::string_view code() const;
  const ErrorKey& kind_key() const;  // the key of the kind alone, "{detail}" its one parameter
  // What crosses to the page: its own key, or without one its kind's key with the detail as it
  // is; the message is display() either way.
  Fault fault() const;
  std::string display() const;  // "Not found: {}" and the like
};

// The system's text for an error number followed by " (os error N)".
std::string os_error_text(int errnum);

template <class T>
using AppResult = Result<T, AppError>;

}  // namespace velto
