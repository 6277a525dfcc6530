# SPDX-License-Identifier: Apache-2.0
# Quick start: `make demo` decodes the bundled sample through the module;
# `make test` builds and runs the test suite. Both configure build/ first.
# `make check` runs what CI's lint and release steps run (.ci/run lint
# release, without installing packages): run it before sending a change.
# `make bench-compare` measures the module against libFLAC (bench/README.md).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Fuzzing: `make fuzz` runs every target FUZZ_SECONDS, JOBS targets side by
# side; `make fuzz-long` runs every target FUZZ_LONG_SECONDS (wall clock) on
# FUZZ_WORKERS cores and writes build-fuzz/fuzz-long-summary.md. The default gives each target one
# CPU-hour.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= $(JOBS)
FUZZ_LONG_SECONDS ?= $(shell echo $$(( (3600 + $(FUZZ_WORKERS) - 1) / $(FUZZ_WORKERS) )))

.PHONY: all build demo test check bench bench-compare fuzz fuzz-long fuzz-build format clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	bash tools/demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The CI steps themselves, so that the local check cannot drift from them.
check:
	CI_SKIP_INSTALL=1 JOBS=$(JOBS) bash .ci/run lint release

bench:
	bash bench/run.sh $(BUILD)-bench

# The module against libFLAC on x86-64, i386 and ARMv7 (qemu-arm), and the resource report.
bench-compare:
	bash bench/compare/run.sh

fuzz-build:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DALAC_DEC_BUILD_FUZZERS=ON -DALAC_DEC_BUILD_TESTS=OFF -DALAC_DEC_BUILD_TOOLS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

fuzz-long: fuzz-build
	bash fuzz/run.sh --long $(FUZZ_BUILD) $(FUZZ_LONG_SECONDS) $(FUZZ_WORKERS)

# Reformats every C and C++ file by its folder's .clang-format.
format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format-14 -i

clean:
	rm -rf $(BUILD)
