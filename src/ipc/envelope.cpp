#include "ipc/envelope.hpp"

namespace velto {

std::string success_response(Json data) {
  Json envelope = reserved_object(2);
  envelope["ok"] = true;
  envelope["data"] = std::move(data);
  return to_compact_json(envelope);
}

std::string error_response(std::string_view code, std::string_view message) {
  Json envelope = Json::object();
  envelope["ok"] = false;
  envelope["error"] = Json{{"code", code}, {"message", message}};
  return to_compact_json(envelope);
}

std::string error_response(const AppError& error) { return error_response(error.code(), error.display()); }

}  // namespace velto
