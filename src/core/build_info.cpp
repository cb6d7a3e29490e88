#include "core/build_info.hpp"

#include "core/build_hash.hpp"

namespace velto {

std::string_view build_hash() { return kBuildHash; }

}  // namespace velto
