# SPDX-License-Identifier: GPL-3.0-or-later
# The window icon is compiled into halvex_app, so that the window shows it also when the
# program runs from the build folder, before anything is installed.
set(app_icon_header ${CMAKE_BINARY_DIR}/generated/main/core/app_icon_data.h)
set(app_icon_pngs
    ${CMAKE_SOURCE_DIR}/icons/hicolor/32x32/apps/${HALVEX_APP_ID}.png
    ${CMAKE_SOURCE_DIR}/icons/hicolor/256x256/apps/${HALVEX_APP_ID}.png)
add_custom_command(
    OUTPUT ${app_icon_header}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${app_icon_header} -DNAMESPACE=halvex::embedded
            "-DNAMES=app_icon_32_png;app_icon_256_png" "-DFILES=${app_icon_pngs}"
            -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
    DEPENDS ${app_icon_pngs} ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
    COMMENT "Embedding the application icon"
    VERBATIM)
target_sources(halvex_app PRIVATE ${app_icon_header})
target_include_directories(halvex_app PRIVATE ${CMAKE_BINARY_DIR}/generated)
