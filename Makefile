# Set-up and everyday commands. Every target installs missing Debian packages first.
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: deps build demo test gui bench fuzz tsan windows test-windows clean

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

demo: build
	@scripts/demo

test: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	ctest --preset default
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# The fault matrices are left out here: their time bounds (the protocol's worst
# case plus 10 s of slack per cell, 16 cells side by side) mean nothing at
# ThreadSanitizer's speed; they run in the default and ASan builds of make test.
tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -E 'FaultMatrix\.'

# GUI=pd: the KV_PD window beside a simulated downloader box.
GUI ?= boot
gui: build
	@KV_GUI=$(GUI) scripts/gui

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
