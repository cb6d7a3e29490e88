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

std::string fault_response(std::string_view code, const Fault& fault) {
  if (fault.key.empty()) return error_response(code, fault.message);
  Json params = Json::object();
  for (const auto& [name, value] : fault.params) params[name] = value;
  Json envelope = Json::object();
  envelope["ok"] = false;
  envelope["error"] =
      Json{{"code", code}, {"message", fault.message}, {"key", fault.key}, {"params", std::move(params)}};
  return to_compact_json(envelope);
}

std::string error_response(const AppError& error) { return fault_response(error.code(), error.fault()); }

}  // namespace velto
