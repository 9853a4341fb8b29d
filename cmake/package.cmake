# SPDX-License-Identifier: GPL-3.0-or-later
# `make package`: two Debian packages from one build, made by CPack's DEB generator from the
# install components (cmake/install.cmake): `halvex`, the command-line tool, which needs no
# GUI library, and `halvex-extractor`, the desktop application. Dependencies come from
# dpkg-shlibdeps run over each package's executables, so they follow whatever each links;
# strip removes the debug information. With SOURCE_DATE_EPOCH set (the Makefile takes the
# last commit's time) every file's time in the archives is that time, so two builds of one
# commit give the same bytes.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvex-extractor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Halvex Developers <developers@halvex.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME_IGNORED ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET halvex-extractor)
    list(APPEND CPACK_COMPONENTS_ALL app)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # <package>_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Halvex Developers <developers@halvex.org>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_SOURCE halvex-extractor)

set(HALVEX_PACKAGE_ABOUT
"A satellite file-casting service broadcasts files inside an MPEG transport
stream. HalvexExtractor reads recordings of its channel (ts, trp, mts and
m2ts files, long, cut or damaged) as one stream and rebuilds every broadcast
file it can, with its name and size: it skips the carousel's repeats, keeps
the better copy of a file and repairs damaged files from all their copies.
Each run ends with a summary, a JSON report and a session log.
.
The output folder can be shared with phones on the same Wi-Fi network: a QR
code opens a download page protected by a token, where each file, or all of
them as one zip archive, can be downloaded and resumed.")

# The summary is the first line of each description (CPack indents the rest as the control
# file wants).
set(CPACK_DEBIAN_CLI_PACKAGE_NAME halvex)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_CLI_DESCRIPTION
"rebuild broadcast files from satellite recordings (command line)
${HALVEX_PACKAGE_ABOUT}
.
This package holds the command-line tool halvex: extract, report, share, qr
and pack. It needs no graphical library.")

set(CPACK_DEBIAN_APP_PACKAGE_NAME halvex-extractor)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_APP_DESCRIPTION
"rebuild broadcast files from satellite recordings and share them
${HALVEX_PACKAGE_ABOUT}
.
This package holds the desktop application halvex-extractor (GTK and
WebKitGTK, in Persian and English). The command-line tool is in the package
halvex.")

include(CPack)
