# Small helpers so each area's CMakeLists.txt stays a few lines.

# Unity builds: a library's units are compiled in batches of VELTO_UNITY_BATCH, one translation
# unit each, so the JSON and logging templates every unit uses are instantiated and optimised once
# a batch rather than once a unit. Units of one library thus share their file-local names: two
# helpers of one name in an anonymous namespace (or static) clash. Rename one; or, for a unit that
# cannot share, add to its area's CMakeLists.txt
#   set_source_files_properties(<unit>.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# -DVELTO_UNITY=OFF compiles unit by unit (to find such a clash quickly, or for tools).
option(VELTO_UNITY "Compile each library's units in batches (unity build)" ON)
set(VELTO_UNITY_BATCH 6 CACHE STRING "Units per unity batch: larger saves compile time, smaller keeps cores busy")

function(velto_unity target)
  if(VELTO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELTO_UNITY_BATCH})
  endif()
endfunction()

# velto_add_library(<name> SOURCES <files...> [DEPS <targets...>])
function(velto_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(NOT name STREQUAL "velto_core")
    target_precompile_headers(${name} REUSE_FROM velto_core)
  endif()
  velto_unity(${name})
endfunction()

# velto_add_test(<name> SOURCES <files...> [DEPS <targets...>] [LABELS <labels...>])
# One GoogleTest executable per area, registered with ctest as one test each
# (keeps ctest start-up cheap; gtest filters still work when run by hand).
function(velto_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock velto_test_support)
  target_precompile_headers(${name} REUSE_FROM velto_core)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "native;${ARG_LABELS}" TIMEOUT 600
    ENVIRONMENT "VELTO_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELTO_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()
