#pragma once
#include <string>
#include <string_view>

#include "ipc/app_error.hpp"
#include "ipc/fault.hpp"
#include "ipc/json.hpp"

namespace velto {

// The result envelope every own command answers with, as compact JSON text:
// {"ok":true,"data":…} or {"ok":false,"error":{"code":…,"message":…}}; a failure with a key
// adds "key" and "params" (an object of texts) after the message.
std::string success_response(Json data);
std::string error_response(std::string_view code, std::string_view message);
std::string error_response(const AppError& error);
std::string fault_response(std::string_view code, const Fault& fault);

template <class T>
std::string respond(const AppResult<T>& result) {
  if (result) return success_response(Json(result.value()));
  return error_response(result.error());
}

}  // namespace velto
