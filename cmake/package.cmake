# `make package`: a Debian package of the install tree, made by CPack's DEB generator.
# Dependencies come from dpkg-shlibdeps run over the installed executables, so they follow
# whatever the build links; strip removes the debug information from the executables.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvex-extractor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Halvex Developers <developers@halvex.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "rebuild broadcast files from satellite recordings and share them")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME_IGNORED ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # halvex-extractor_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Halvex Developers <developers@halvex.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The extended description, under the summary as the synopsis (CPack indents the lines as
# the control file wants).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"A satellite file-casting service broadcasts files inside an MPEG transport
stream. HalvexExtractor reads recordings of its channel (ts, trp, mts and
m2ts files, long, cut or damaged) as one stream and rebuilds every broadcast
file it can, with its name and size: it skips the carousel's repeats, keeps
the better copy of a file and repairs damaged files from all their copies.
Each run ends with a summary, a JSON report and a session log.
.
The output folder can be shared with phones on the same Wi-Fi network: a QR
code opens a download page protected by a token, where each file, or all of
them as one zip archive, can be downloaded and resumed.
.
This package holds the desktop application halvex-extractor (GTK and
WebKitGTK, in Persian and English) and the command-line tool halvex.")

include(CPack)
