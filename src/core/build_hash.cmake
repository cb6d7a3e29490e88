# Writes the header only when the identifier changes, so nothing rebuilds needlessly.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse "HEAD^{tree}"
  OUTPUT_VARIABLE tree RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT status EQUAL 0 OR tree STREQUAL "")
  # No repository (a source archive): hash the top-level build file instead.
  file(SHA256 ${SOURCE_DIR}/CMakeLists.txt tree)
endif()
string(SUBSTRING "${tree}" 0 8 hash)
string(TOLOWER "${hash}" hash)
set(content "#pragma once\nnamespace velto {\ninline constexpr const char* kBuildHash = \"${hash}\";\n}\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE ${OUTPUT} "${content}")
endif()
