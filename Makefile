# Two entry points: `make demo` builds and runs the toolkit on the bundled sample,
# `make test` installs the test oracles when missing, builds with the sanitizers and runs every test.
JOBS ?= $(shell nproc)
SAMPLE ?= data/sample.pdf

.PHONY: demo test deps build bench clean

demo: build
	./build/release/cli/ostrivel-cli inspect $(SAMPLE)

build:
	cmake --preset release
	cmake --build --preset release -j$(JOBS)

test: deps
	cmake --preset asan
	cmake --build --preset asan -j$(JOBS)
	ctest --preset asan -j$(JOBS)

deps:
	./.ci/install-deps

bench:
	cmake --preset bench
	cmake --build --preset bench -j$(JOBS)

clean:
	rm -rf build
