# SPDX-License-Identifier: GPL-3.0-or-later
# The two commands of a fresh machine are `make run` and `make test`; both install what is
# missing first.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
PACKAGE_BUILD ?= build-package
WINDOWS_DEPS ?= $(BUILD)/windows-deps
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all deps build install package test-package run screenshots test test-release test-asan \
	test-page format format-check bench fuzz clean windows-deps

all: build

deps:
	@tools/install-deps.sh build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The programs, desktop entry, AppStream metadata and icons under PREFIX (DESTDIR is
# honoured for staging).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian packages halvex_<version>_<arch>.deb (the command-line tool) and
# halvex-extractor_<version>_<arch>.deb (the desktop application) in $(PACKAGE_BUILD), from
# one clean build with Debian's compiler and hardening flags, each checked by lintian (no
# error allowed). Reproducible: every time in them is the last commit's (SOURCE_DATE_EPOCH),
# so two builds of one commit give the same bytes (tools/check-reproducible.sh).
package:
	@tools/install-deps.sh build package
	rm -rf $(PACKAGE_BUILD)
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	CFLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CFLAGS)" \
	CXXFLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
		cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=None -DHALVEX_TESTS=OFF \
			-DHALVEX_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && SOURCE_DATE_EPOCH="$$(git log -1 --format=%ct 2>/dev/null || echo 0)" cpack -G DEB
	lintian --fail-on error --display-info $(PACKAGE_BUILD)/halvex_*.deb \
		$(PACKAGE_BUILD)/halvex-extractor_*.deb

# Installs each package alone with apt-get into a fresh Debian 12 root (debootstrap, kept
# under $(BUILD)/package-test between runs), runs its programs from it and purges it again;
# the command-line tool's package must pull in no GUI library.
test-package: package
	@tools/install-deps.sh test package
	tools/test-package.sh $(PACKAGE_BUILD)/halvex_*.deb $(BUILD)/package-test
	tools/test-package.sh $(PACKAGE_BUILD)/halvex-extractor_*.deb $(BUILD)/package-test

# Opens the desktop application; without a display, says so and runs the command-line demo.
run: build
	@if [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ]; then \
		$(BUILD)/halvex-extractor; \
	else \
		echo "No display (DISPLAY and WAYLAND_DISPLAY are unset), so the window cannot open:" \
			"running the command-line demo instead."; \
		tools/demo.sh $(BUILD); \
	fi

# The real window on its main screens in Persian and English, under Xvfb, in
# build/screenshots; pictures of the page alone in both languages and two widths (headless
# Chromium) in build/screenshots/page; the share page a phone sees, at phone width in both
# languages, in build/screenshots/share.
screenshots: build
	@tools/install-deps.sh test screenshots
	tools/app-session.sh node tools/screenshots.mjs $(BUILD)/halvex-extractor $(BUILD)/halvex \
		$(BUILD)/screenshots
	node tests/page/screenshots.mjs $(BUILD)/screenshots/page
	SHARE_SCREENSHOTS=$(BUILD)/screenshots/share HALVEX=$(BUILD)/halvex \
		node --test tests/page/share_listing.test.mjs

test:
	@tools/install-deps.sh test
	$(MAKE) --no-print-directory format-check test-page test-release test-asan

# The page in headless Chromium (tests/page), against a local server on 127.0.0.1; the share
# page a phone sees, from the command-line tool's share on 127.0.0.1.
test-page: $(BUILD)/build.ninja
	@tools/install-deps.sh test
	cmake --build $(BUILD) -j $(JOBS) --target halvex
	HALVEX=$(BUILD)/halvex node --test --test-concurrency=1 tests/page/*.test.mjs

# C and C++ sources of our own, as git knows them (new files count once they are added).
FORMAT_SOURCES = $(shell git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.c')

format:
	clang-format -i $(FORMAT_SOURCES)

# The formatting of the C and C++ sources, and the licence's SPDX line at the top of every
# file of ours (tools/spdx.sh adds it where it is missing).
format-check:
	@clang-format --dry-run --Werror $(FORMAT_SOURCES) || \
		{ echo "Sources are not formatted: run 'make format'." >&2; exit 1; }
	@tools/spdx.sh --check

test-release: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=ON -DHALVEX_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The Windows toolchain: MinGW-w64 and Wine, the libraries cross-built from Debian's source
# packages into $(WINDOWS_DEPS) (once; tools/win-deps.sh), and a small static test program
# built against them with cmake/mingw-w64-x86_64.cmake and run under Wine, with its own Wine
# prefix. The executable may import system DLLs only.
windows-deps:
	@tools/install-deps.sh windows
	tools/win-deps.sh $(WINDOWS_DEPS)
	cmake -S tools/win-probe -B $(WINDOWS_DEPS)/probe -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
		-DHALVEX_WIN_DEPS=$(abspath $(WINDOWS_DEPS))/x86_64-w64-mingw32
	cmake --build $(WINDOWS_DEPS)/probe -j $(JOBS)
	@if x86_64-w64-mingw32-objdump -p $(WINDOWS_DEPS)/probe/win_probe.exe | grep -i 'DLL Name: lib'; then \
		echo "win_probe.exe needs the DLLs above: it must be linked statically" >&2; exit 1; fi
	WINEPREFIX=$(abspath $(WINDOWS_DEPS))/wine-prefix WINEDEBUG=-all wine \
		$(WINDOWS_DEPS)/probe/win_probe.exe

bench:
	@tools/install-deps.sh bench
	$(MAKE) --no-print-directory build
	bench/run.sh $(BUILD)

fuzz:
	@tools/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DHALVEX_FUZZ=ON -DHALVEX_TESTS=OFF -DHALVEX_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/run.sh $(FUZZ_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)
