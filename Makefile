# Set-up and everyday commands. Every target installs missing Debian packages first.
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: deps build demo test gui bench fuzz tsan install package windows test-windows clean

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

# Only what the demo runs, in its own Release folder without windows, tests or
# benchmarks, so that a fresh machine gets there in minutes.
demo:
	@scripts/install-deps demo
	@cmake --preset demo >/dev/null
	@cmake --build --preset demo -j $(JOBS) --target kv-sim kv-boottool kv-mkhex
	@KV_BUILD_DIR=build/demo scripts/demo

test: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	ctest --preset default
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# The fault matrices are not built here: their time bounds (the protocol's worst
# case plus 10 s of slack per cell, 16 cells side by side) mean nothing at
# ThreadSanitizer's speed; they run in the default and ASan builds of make test.
# Nor are the fuzz corpus replays, and the image loader's table and robustness
# cases do not run: they start no thread.
tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -E 'HexLoad'

# GUI=pd: the KV_PD window beside a simulated downloader box.
GUI ?= boot
GUI_WINDOW_boot = KV_BootTool
GUI_WINDOW_pd = KV_PD
GUI_WINDOW_rf = KV3062
gui: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS) --target kv-sim kv-mkhex $(GUI_WINDOW_$(GUI))
	@KV_GUI=$(GUI) scripts/gui

# make install [PREFIX=/usr/local] [DESTDIR=...]: the programs, manual pages,
# menu entries, icons, bash completion and documentation.
PREFIX ?= /usr/local
install:
	@scripts/install-deps package
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS) --target kv-package-files
	cmake --install build/default --prefix "$(PREFIX)"

# make package: build/package/kv-serial-tools_<version>_amd64.deb, checked by
# desktop-file-validate, appstreamcli and lintian.
package:
	@scripts/install-deps package
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS) --target kv-package-files
	@scripts/package

bench: build
	@scripts/bench

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

# The command lines for Windows x64 (mingw-w64, static), collected with a
# README in build/windows/dist and zipped there.
windows:
	@scripts/install-windows-deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

# The Windows build's unit tests and command lines under Wine, the latter
# against the Linux simulators (build/default's kv-sim).
test-windows: windows deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS) --target kv-sim kv-mkhex
	@scripts/test-windows

clean:
	rm -rf build
