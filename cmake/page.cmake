# SPDX-License-Identifier: GPL-3.0-or-later
# The page the application shows: its files are staged by tools/stage-page.sh, compressed
# with Brotli by the embed_page generator and linked into the executable as a table
# (library halvex_page: src/main/page, which serves the table, and the table itself).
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
file(GLOB page_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/main/page/*.cpp)
add_library(halvex_page STATIC ${page_sources} ${page_table})
target_include_directories(halvex_page PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(halvex_page PUBLIC PkgConfig::BROTLIDEC)
