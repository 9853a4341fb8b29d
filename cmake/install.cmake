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
