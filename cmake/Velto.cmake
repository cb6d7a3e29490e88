# Small helpers so each area's CMakeLists.txt stays a few lines.

# velto_add_library(<name> SOURCES <files...> [DEPS <targets...>])
function(velto_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(NOT name STREQUAL "velto_core")
    target_precompile_headers(${name} REUSE_FROM velto_core)
  endif()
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
