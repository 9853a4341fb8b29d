# `cmake --install` (and `make install PREFIX=…`): the programs, the desktop entry, the
# AppStream metadata and the icon theme files, in the layout desktops look for under a
# prefix. Paths follow GNUInstallDirs so that packagers can move them.
include(GNUInstallDirs)

if(TARGET halvex-extractor)
    install(TARGETS halvex-extractor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS halvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry and the metadata carry the product name and application id
# (CMakeLists.txt), filled in here.
set(HALVEX_DATA_DIR ${CMAKE_BINARY_DIR}/data)
configure_file(${CMAKE_SOURCE_DIR}/data/app.desktop.in
               ${HALVEX_DATA_DIR}/${HALVEX_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/app.metainfo.xml.in
               ${HALVEX_DATA_DIR}/${HALVEX_APP_ID}.metainfo.xml @ONLY)
install(FILES ${HALVEX_DATA_DIR}/${HALVEX_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${HALVEX_DATA_DIR}/${HALVEX_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

foreach(size 16 24 32 48 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/icons/hicolor/${size}x${size}/apps/${HALVEX_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/hicolor/scalable/apps/${HALVEX_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The man pages, with the version filled in, compressed as Debian keeps them.
set(HALVEX_MAN_DATE 2026-12-14)
set(HALVEX_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(man_pages)
foreach(page halvex.1 halvex-extractor.1)
    configure_file(${CMAKE_SOURCE_DIR}/man/${page}.in ${HALVEX_MAN_DIR}/${page} @ONLY)
    add_custom_command(OUTPUT ${HALVEX_MAN_DIR}/${page}.gz
                       COMMAND gzip -9 -n -c ${HALVEX_MAN_DIR}/${page} > ${HALVEX_MAN_DIR}/${page}.gz
                       DEPENDS ${HALVEX_MAN_DIR}/${page} VERBATIM)
    list(APPEND man_pages ${HALVEX_MAN_DIR}/${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Bash completion, loaded on demand by the command's name: one script for both commands.
foreach(command halvex halvex-extractor)
    install(FILES ${CMAKE_SOURCE_DIR}/data/halvex.bash-completion
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${command})
endforeach()

# The copyright and the change log, where Debian keeps a package's documents.
set(HALVEX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/halvex-extractor)
add_custom_command(OUTPUT ${HALVEX_DATA_DIR}/changelog.gz
                   COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/data/changelog > ${HALVEX_DATA_DIR}/changelog.gz
                   DEPENDS ${CMAKE_SOURCE_DIR}/data/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${HALVEX_DATA_DIR}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/data/copyright ${HALVEX_DATA_DIR}/changelog.gz
        DESTINATION ${HALVEX_DOC_DIR})
