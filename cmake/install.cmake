# SPDX-License-Identifier: GPL-3.0-or-later
# `cmake --install` (and `make install PREFIX=…`): the programs, the desktop entry, the
# AppStream metadata and the icon theme files, in the layout desktops look for under a
# prefix. Paths follow GNUInstallDirs so that packagers can move them.
#
# Every file belongs to one of two components, which `make package` turns into two Debian
# packages from one build: `cli` (the command-line tool halvex, which needs no GUI library)
# and `app` (the desktop application halvex-extractor). A plain install installs both.
include(GNUInstallDirs)

# The installed programs lose their .comment section (the compiler's version strings), which
# tells nothing at run time and differs between otherwise identical builds.
function(halvex_install_program target component)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${target}")
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                          \"${installed}\" COMMAND_ERROR_IS_FATAL ANY)"
            COMPONENT ${component})
endfunction()

halvex_install_program(halvex cli)
if(TARGET halvex-extractor)
    halvex_install_program(halvex-extractor app)
endif()

# The desktop entry and the metadata carry the product name and application id
# (CMakeLists.txt), filled in here.
set(HALVEX_DATA_DIR ${CMAKE_BINARY_DIR}/data)
configure_file(${CMAKE_SOURCE_DIR}/data/app.desktop.in
               ${HALVEX_DATA_DIR}/${HALVEX_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/app.metainfo.xml.in
               ${HALVEX_DATA_DIR}/${HALVEX_APP_ID}.metainfo.xml @ONLY)
install(FILES ${HALVEX_DATA_DIR}/${HALVEX_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
install(FILES ${HALVEX_DATA_DIR}/${HALVEX_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)

foreach(size 16 24 32 48 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/icons/hicolor/${size}x${size}/apps/${HALVEX_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT app)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/hicolor/scalable/apps/${HALVEX_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT app)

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
install(FILES ${HALVEX_MAN_DIR}/halvex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${HALVEX_MAN_DIR}/halvex-extractor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT app)

# Bash completion, loaded on demand by the command's name: one script for both commands.
install(FILES ${CMAKE_SOURCE_DIR}/data/halvex.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME halvex
        COMPONENT cli)
install(FILES ${CMAKE_SOURCE_DIR}/data/halvex.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME halvex-extractor
        COMPONENT app)

# The copyright and the change log of each package, where Debian keeps a package's
# documents: the command-line tool is GPL-3.0-or-later alone; the application also embeds
# the Vazirmatn typeface (OFL-1.1).
add_custom_command(OUTPUT ${HALVEX_DATA_DIR}/changelog.gz
                   COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/data/changelog > ${HALVEX_DATA_DIR}/changelog.gz
                   DEPENDS ${CMAKE_SOURCE_DIR}/data/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${HALVEX_DATA_DIR}/changelog.gz)
foreach(package_component halvex:cli halvex-extractor:app)
    string(REPLACE ":" ";" pair ${package_component})
    list(GET pair 0 package)
    list(GET pair 1 component)
    install(FILES ${CMAKE_SOURCE_DIR}/data/${package}.copyright
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} RENAME copyright
            COMPONENT ${component})
    install(FILES ${HALVEX_DATA_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
            COMPONENT ${component})
endforeach()
