# Two entry points: `make demo` builds and runs the toolkit on the bundled sample,
# `make test` installs the test oracles when missing, builds with the sanitizers and runs every test.
JOBS ?= $(shell nproc)
SAMPLE ?= data/sample.pdf

.PHONY: demo test deps build bench clean test-windows windows-tests

# The Windows part needs Debian's mingw-w64 cross compiler and Wine (./.ci/install-deps installs
# them unless OSTRIVEL_SKIP_WINDOWS=1).
WINDOWS_TOOLS = [ -z "$$OSTRIVEL_SKIP_WINDOWS" ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null && \
	{ command -v wine64 || test -x /usr/lib/wine/wine64; } >/dev/null

demo: build
	./build/release/cli/ostrivel-cli inspect $(SAMPLE)

build:
	cmake --preset release
	cmake --build --preset release -j$(JOBS)

test: deps
	cmake --preset asan
	cmake --build --preset asan -j$(JOBS)
	ctest --preset asan -j$(JOBS)
	@if $(WINDOWS_TOOLS); then $(MAKE) --no-print-directory windows-tests; \
	else echo "Skipping the Windows build of ostrivel_ffi: OSTRIVEL_SKIP_WINDOWS is set, or the mingw-w64 cross compiler or Wine is missing"; fi

# The Windows x64 build of ostrivel_ffi: its C tests run under Wine, and its outputs are compared
# byte for byte with those of the Linux build.
test-windows: deps
	@$(WINDOWS_TOOLS) || { echo "test-windows needs g++-mingw-w64-x86-64-posix and wine64"; exit 1; }
	cmake --preset asan
	cmake --build --preset asan -j$(JOBS) --target ffi_outputs
	$(MAKE) --no-print-directory windows-tests

windows-tests:
	cmake --preset windows
	cmake --build --preset windows -j$(JOBS)
	ctest --preset windows -j$(JOBS)

deps:
	./.ci/install-deps

bench:
	cmake --preset bench
	cmake --build --preset bench -j$(JOBS)

clean:
	rm -rf build
