# SPDX-License-Identifier: GPL-3.0-or-later
# The page the application shows: its files are staged by tools/stage-page.sh, compressed
# with Brotli by the embed_page generator and linked into the executable as a table
# (library halvex_page: src/main/page, which serves the table, and the table itself). The
# script that the application injects into its pages to define `appBridge`,
# ui/host/app-bridge.js, is not one of the page's files: embed_page writes it as it is (less
# its leading comment lines) into the same library, as halvex::bridge_user_script().
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

add_executable(embed_page ${CMAKE_SOURCE_DIR}/tools/embed_page/embed_page.cpp)
target_link_libraries(embed_page PRIVATE PkgConfig::BROTLIENC)

set(HALVEX_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
set(page_table ${CMAKE_BINARY_DIR}/generated/page_asset_table.cpp)
file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
set(page_lock ${CMAKE_SOURCE_DIR}/package-lock.json)
if(NOT EXISTS ${page_lock})
    set(page_lock "")
endif()
add_custom_command(
    OUTPUT ${page_table}
    # Staged afresh, so that a file no longer on the page's list is not embedded.
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${HALVEX_PAGE_DIR}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/stage-page.sh ${HALVEX_PAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND embed_page ${page_table} ${HALVEX_PAGE_DIR}
    DEPENDS embed_page ${CMAKE_SOURCE_DIR}/tools/stage-page.sh ${page_inputs} ${page_lock}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Embedding the page"
    VERBATIM)
set(bridge_script ${CMAKE_SOURCE_DIR}/ui/host/app-bridge.js)
set(bridge_script_source ${CMAKE_BINARY_DIR}/generated/app_bridge_script.cpp)
add_custom_command(
    OUTPUT ${bridge_script_source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND embed_page --script ${bridge_script_source} main/core/bridge_message.h
            bridge_user_script ${bridge_script}
    DEPENDS embed_page ${bridge_script}
    COMMENT "Embedding the bridge script"
    VERBATIM)
file(GLOB page_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/main/page/*.cpp)
add_library(halvex_page STATIC ${page_sources} ${page_table} ${bridge_script_source})
target_include_directories(halvex_page PUBLIC ${CMAKE_SOURCE_DIR}/src)
# nlohmann_json for the bridge script's declaration (main/core/bridge_message.h).
target_link_libraries(halvex_page PUBLIC PkgConfig::BROTLIDEC nlohmann_json::nlohmann_json)
