#pragma once
// The envelope of a search_files answer written straight to text. A value tree of thousands of
// matches, built, written and freed on the command's thread, cost more than the search itself;
// the text is what success_response(to_json(result)) writes.
#include <string>

#include "search_module/search.hpp"

namespace velto {

std::string search_files_answer(const SearchResult& result);

}  // namespace velto
