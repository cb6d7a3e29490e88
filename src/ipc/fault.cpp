#include "ipc/fault.hpp"

namespace velto {
namespace {

constexpr ErrorKey kCatalog[] = {
#define VELTO_LIST_ERROR_KEY(name, key, english) errors::name,
    VELTO_ERROR_KEYS(VELTO_LIST_ERROR_KEY)
#undef VELTO_LIST_ERROR_KEY
};

}  // namespace

std::span<const ErrorKey> error_catalog() { return kCatalog; }

std::vector<std::string> error_key_params(const ErrorKey& key) {
  std::vector<std::string> names;
  std::string_view text = key.english;
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) break;
    names.emplace_back(text.substr(open + 1, close - open - 1));
  }
  return names;
}

Fault::Fault(const ErrorKey& k, FaultParams given) : key(k.key), params(std::move(given)) {
  std::string_view text = k.english;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t open = text.find('{', at);
    std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) {
      message.append(text.substr(at));
      break;
    }
    message.append(text.substr(at, open - at));
    std::string_view name = text.substr(open + 1, close - open - 1);
    for (const auto& [n, value] : params)
      if (n == name) message += value;
    at = close + 1;
  }
}

}  // namespace velto
