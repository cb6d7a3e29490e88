# The web build (dist/) and the asset table compiled from it.
find_program(NPM_PROGRAM npm)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

file(READ ${PROJECT_SOURCE_DIR}/config/content-security-policy.txt VELTO_CSP)
string(STRIP "${VELTO_CSP}" VELTO_CSP)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/shell/generated_policy.hpp CONTENT
"#pragma once\n#include <string_view>\nnamespace velto::shell {\ninline constexpr std::string_view kContentSecurityPolicy = R\"csp(${VELTO_CSP})csp\";\n}\n")

add_executable(velto_asset_gen ${PROJECT_SOURCE_DIR}/tools/asset_gen.cpp)
target_link_libraries(velto_asset_gen PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)

file(GLOB_RECURSE VELTO_WEB_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/web/*.ts ${PROJECT_SOURCE_DIR}/web/*.vue ${PROJECT_SOURCE_DIR}/web/*.css
  ${PROJECT_SOURCE_DIR}/web/*.json ${PROJECT_SOURCE_DIR}/web/*.html)
# The update server the product asks for its manifest: an HTTPS address fixed at build time, none
# by default (the update check then does nothing). The web build reads it from the environment;
# the file below changes only with the value, so a new value builds the web UI again.
set(VELTO_UPDATE_SERVER "" CACHE STRING "Update server address (https://…); empty: no update check")
if(NOT VELTO_UPDATE_SERVER STREQUAL "" AND NOT VELTO_UPDATE_SERVER MATCHES "^https://[^/]+")
  message(FATAL_ERROR "VELTO_UPDATE_SERVER must be an https:// address, not \"${VELTO_UPDATE_SERVER}\"")
endif()
set(VELTO_UPDATE_SERVER_FILE ${PROJECT_BINARY_DIR}/generated/update_server.txt)
file(CONFIGURE OUTPUT ${VELTO_UPDATE_SERVER_FILE} CONTENT "${VELTO_UPDATE_SERVER}\n")

# The page's command client, made from the commands' declarations (velto-gen-ts, src/app). Kept
# in the tree, so the web build and its type check need no native build on a fresh clone; the
# build rewrites it when a declaration changes (only then: restat keeps the web build from running
# again for nothing).
set(VELTO_COMMANDS_TS ${PROJECT_SOURCE_DIR}/web/ipc/commands.generated.ts)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/commands-ts.stamp
  BYPRODUCTS ${VELTO_COMMANDS_TS}
  COMMAND velto_gen_ts ${VELTO_COMMANDS_TS}
  COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/commands-ts.stamp
  DEPENDS velto_gen_ts
  COMMENT "Writing the page's command client")
add_custom_target(velto_commands_ts ALL DEPENDS ${PROJECT_BINARY_DIR}/commands-ts.stamp)

# Only the bundler here: the type check is a test of its own (web_typecheck), not a step the editor
# waits for.
set(VELTO_WEB_STAMP ${PROJECT_BINARY_DIR}/web-build.stamp)
add_custom_command(OUTPUT ${VELTO_WEB_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env "VELTO_UPDATE_SERVER=${VELTO_UPDATE_SERVER}"
          ${PROJECT_SOURCE_DIR}/node_modules/.bin/vite build --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${VELTO_WEB_STAMP}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  DEPENDS ${VELTO_WEB_SOURCES} ${VELTO_COMMANDS_TS} ${PROJECT_SOURCE_DIR}/package.json ${PROJECT_SOURCE_DIR}/vite.config.ts
          ${PROJECT_SOURCE_DIR}/config/content-security-policy.txt ${VELTO_UPDATE_SERVER_FILE}
  COMMENT "Building the web UI (dist/)" USES_TERMINAL)

file(GLOB VELTO_SHELL_SCRIPTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/scripts/*.js)
set(VELTO_ASSETS_CPP ${PROJECT_BINARY_DIR}/generated/assets_generated.cpp)
add_custom_command(OUTPUT ${VELTO_ASSETS_CPP}
  COMMAND velto_asset_gen ${PROJECT_SOURCE_DIR}/dist ${VELTO_ASSETS_CPP} ${VELTO_SHELL_SCRIPTS}
  DEPENDS velto_asset_gen ${VELTO_WEB_STAMP} ${VELTO_SHELL_SCRIPTS}
  COMMENT "Compressing web assets")
add_custom_target(velto_web DEPENDS ${VELTO_WEB_STAMP})
add_dependencies(velto_web velto_commands_ts)
# The table is used in src/; a target carries the generating rule across directories.
add_custom_target(velto_assets_source DEPENDS ${VELTO_ASSETS_CPP})
