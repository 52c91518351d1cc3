# velld: build, test and demo.
#   make         configure and build into build/
#   make check   install what is missing, build, run every test
#   make run     install what is missing, build, run the demo

BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all build check run deps deps-run clean

all: build

deps:
	@tools/install-deps.sh check

deps-run:
	@tools/install-deps.sh run

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

check: deps
	@$(MAKE) --no-print-directory build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

run: deps-run
	@$(MAKE) --no-print-directory build
	@tools/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
