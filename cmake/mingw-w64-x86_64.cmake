# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads flavour, which
# std::thread and std::jthread need). The libraries come from HALVEX_WIN_DEPS, the prefix that
# tools/win-deps.sh fills (by default build/windows-deps/x86_64-w64-mingw32 of this tree);
# programs are linked statically, so that an executable needs no DLL beside it. Wine runs them
# here (CMAKE_CROSSCOMPILING_EMULATOR, used by ctest and gtest_discover_tests).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HALVEX_WIN_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${HALVEX_WIN_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALVEX_WIN_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${HALVEX_WIN_HOST}-windres)
set(CMAKE_AR ${HALVEX_WIN_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${HALVEX_WIN_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT HALVEX_WIN_DEPS)
    if(DEFINED ENV{HALVEX_WIN_DEPS})
        set(HALVEX_WIN_DEPS $ENV{HALVEX_WIN_DEPS})
    else()
        get_filename_component(HALVEX_WIN_DEPS
                               "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/${HALVEX_WIN_HOST}" ABSOLUTE)
    endif()
endif()
# Passed on to try_compile projects and to the libraries' own builds.
set(ENV{HALVEX_WIN_DEPS} ${HALVEX_WIN_DEPS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALVEX_WIN_DEPS)

# Headers and libraries from the MinGW-w64 root and our prefix only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${HALVEX_WIN_HOST} ${HALVEX_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the prefix's .pc files alone, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${HALVEX_WIN_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One executable with no DLL beside it: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(HALVEX_WINE NAMES wine wine64)
if(HALVEX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${HALVEX_WINE})
endif()
