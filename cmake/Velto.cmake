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

# velto_add_test(<name> SOURCES <files...> [DEPS <targets...>] [LABELS <labels...>] [SHARDS <n>])
# One GoogleTest executable per area, registered with ctest as one test each (keeps ctest start-up
# cheap; gtest filters still work when run by hand). A long one is registered as SHARDS tests
# <name>_<i>of<n>, each running every n-th of its tests (GoogleTest's own sharding), side by side:
# its tests must then keep to folders of their own, as every test here does.
function(velto_add_test name)
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock velto_test_support)
  target_precompile_headers(${name} REUSE_FROM velto_core)
  set(environment "VELTO_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELTO_BUILD_DIR=${PROJECT_BINARY_DIR}")
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES LABELS "native;${ARG_LABELS}" TIMEOUT 600 ENVIRONMENT "${environment}")
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR shard "${index} + 1")
    set(test ${name}_${shard}of${ARG_SHARDS})
    add_test(NAME ${test} COMMAND ${name} --gtest_brief=1)
    # Started first: these are the long ones.
    set_tests_properties(${test} PROPERTIES LABELS "native;${ARG_LABELS}" TIMEOUT 600 COST 100
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# velto_run_path(<target> BUILD <run path> INSTALL <run path> DESTINATION <install folder>)
# The executable's run path, exactly BUILD in the build tree and exactly INSTALL once installed
# into DESTINATION. CMake's own BUILD_RPATH/INSTALL_RPATH pads the build tree's run path with
# empty entries ("$ORIGIN:::::") to leave room for the installed one, and the loader reads an
# empty entry as the current folder: a library planted wherever the program is started from
# would be loaded. Here the target is linked with the installed run path, which leaves the room,
# set to the build tree's after each link and set back when installed.
function(velto_run_path target)
  cmake_parse_arguments(ARG "" "BUILD;INSTALL;DESTINATION" "" ${ARGN})
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${ARG_INSTALL}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DFILE=$<TARGET_FILE:${target}>" "-DRUN_PATH=${ARG_BUILD}"
            -P ${PROJECT_SOURCE_DIR}/cmake/set_run_path.cmake
    VERBATIM)
  install(TARGETS ${target} RUNTIME DESTINATION ${ARG_DESTINATION})
  install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ARG_DESTINATION}/$<TARGET_FILE_NAME:${target}>\" NEW_RPATH \"${ARG_INSTALL}\")")
endfunction()
