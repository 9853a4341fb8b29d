# `cmake --install` (and `make install PREFIX=…`): the programs, the desktop entry, the
# AppStream metadata and the icon theme files, in the layout desktops look for under a
# prefix. Paths follow GNUInstallDirs so that packagers can move them.
include(GNUInstallDirs)

set(HALVEX_APP_ID org.halvex.HalvexExtractor)

if(TARGET halvex-extractor)
    install(TARGETS halvex-extractor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS halvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_SOURCE_DIR}/data/${HALVEX_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/${HALVEX_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

foreach(size 16 24 32 48 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/icons/hicolor/${size}x${size}/apps/${HALVEX_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/hicolor/scalable/apps/${HALVEX_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
