# Quick start: `make demo` decodes the bundled sample through the module;
# `make test` builds and runs the test suite. Both configure build/ first.
# `make bench-compare` measures the module against libFLAC (bench/README.md).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build demo test bench bench-compare clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	bash tools/demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	bash bench/run.sh $(BUILD)-bench

# The module against libFLAC, x86-64 and i386, and the resource report.
bench-compare:
	bash bench/compare/run.sh

clean:
	rm -rf $(BUILD)
