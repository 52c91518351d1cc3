# velld: build, test and demo.
#   make         configure and build into build/
#   make check   install what is missing, build, run every test
#   make run     install what is missing, build, run the demo
#   make install [PREFIX=/usr] [DESTDIR=/stage]; make package (Debian package)
#   make fuzz    libFuzzer targets in build-fuzz/, FUZZ_SECONDS each (60)
#   make fuzz-coverage   source lines a fuzz corpus reaches (FUZZ_TARGET, FUZZ_CORPUS)
#   make check-asan, make check-tsan   unit and end-to-end tests under sanitizers
#   make image   the emulated switch's OCI image velld:VERSION (as root;
#                ARCHIVE=FILE also writes it as a docker-archive tar)
#   make check-containers   the container tests with a bigger lab
#                (CONTAINER_SWITCHES, 200)
#   make check-mips-e2e  the end-to-end suites against the big-endian velld

BUILD      ?= build
# The device build: big-endian MIPS32, unit tests under qemu-user.
BUILD_MIPS ?= build-mips
# Fuzz targets (clang, libFuzzer) and the sanitizer builds.
BUILD_FUZZ ?= build-fuzz
BUILD_FUZZ_COV ?= build-fuzz-cov
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all build build-programs build-mips check check-native check-mips run deps deps-run clean install package \
	build-fuzz fuzz fuzz-coverage check-fuzz check-asan check-tsan image check-containers \
	check-mips-e2e check-mips-e2e-subset

all: build

deps:
	@tools/install-deps.sh check

deps-run:
	@tools/install-deps.sh run

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

# Only the programs the demo runs (the daemon, the emulation, the tools).
build-programs: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target programs

$(BUILD_MIPS)/CMakeCache.txt:
	cmake -S . -B $(BUILD_MIPS) -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake -DVELLD_LEAN=ON

build-mips: $(BUILD_MIPS)/CMakeCache.txt
	cmake --build $(BUILD_MIPS) -j$(JOBS)

check: deps
	@$(MAKE) --no-print-directory check-native check-mips check-mips-e2e-subset check-fuzz

check-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

check-mips: build-mips
	ctest --test-dir $(BUILD_MIPS) --output-on-failure -j$(JOBS)

# The native end-to-end suites (CTest label e2e) against the big-endian velld
# under qemu-user (tests/mips): the suites start $(BUILD_MIPS)/velld-emu in
# place of the native daemon. MIPS_E2E_TESTS, a CTest name pattern, picks
# some of them.
MIPS_E2E_TESTS ?=
check-mips-e2e: deps
	@$(MAKE) --no-print-directory build build-mips
	@sh tools/mips/fetch-qemu.sh $(BUILD_MIPS)/qemu >/dev/null
	VELLD_UNDER_TEST=$(abspath $(BUILD_MIPS))/velld-emu ctest --test-dir $(BUILD) -L e2e --output-on-failure \
	    -j$(JOBS) $(if $(MIPS_E2E_TESTS),-R '$(MIPS_E2E_TESTS)')

# What make check runs of it: a few tests of every family of operations,
# the restarts, the transfers and one lab.
MIPS_E2E_SUBSET = ^(DiscoveryE2E|StartupE2E|RestartE2E|AccountE2E|NetApplyE2E|TimeE2E|SnmpE2E|VlanE2E|NeighborE2E|ReportE2E|HardeningE2E|RelayE2E|ShellE2E|VellctlE2E)\.|^UpgradeE2E\.(FirmwareUpgrade|BackupThenRestore|MissingRemote|TransfersAfter)|^VellctlOps\.TransfersShow|^velld_lab$$
check-mips-e2e-subset:
	@$(MAKE) --no-print-directory check-mips-e2e MIPS_E2E_TESTS='$(MIPS_E2E_SUBSET)'

$(BUILD_FUZZ)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -DVELLD_FUZZ=ON $(CMAKE_ARGS)

build-fuzz: $(BUILD_FUZZ)/CMakeCache.txt
	cmake --build $(BUILD_FUZZ) -j$(JOBS) --target fuzz_targets

fuzz: build-fuzz
	tools/fuzz-run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

# Line coverage of the daemon's sources reached by a fuzz target's seed
# corpus and the corpora named in FUZZ_CORPUS (directories).
FUZZ_TARGET ?= request
FUZZ_CORPUS ?=
$(BUILD_FUZZ_COV)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ_COV) -DVELLD_FUZZ=ON -DVELLD_FUZZ_COVERAGE=ON $(CMAKE_ARGS)

fuzz-coverage: deps $(BUILD_FUZZ_COV)/CMakeCache.txt
	cmake --build $(BUILD_FUZZ_COV) -j$(JOBS) --target fuzz_$(FUZZ_TARGET)
	tools/fuzz-coverage.sh $(BUILD_FUZZ_COV) $(FUZZ_TARGET) tests/fuzz/corpus/$(FUZZ_TARGET) $(FUZZ_CORPUS)

# Every change: each target for 10 s on its corpus.
check-fuzz:
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=10

check-asan:
	tools/sanitize-run.sh $(BUILD_ASAN) address,undefined

check-tsan:
	tools/sanitize-run.sh $(BUILD_TSAN) thread

# The emulated switch as a container image, from the build and Debian's
# packages (tools/containers/make-image.sh); podman's store is the build's.
ARCHIVE ?=
image: deps build-programs
	tools/containers/make-image.sh $(BUILD) $$(cat $(BUILD)/containers/version) $(ARCHIVE)

# make check runs the container tests with 50 switches; this with more.
CONTAINER_SWITCHES ?= 200
check-containers: deps build
	CONTAINER_SWITCHES=$(CONTAINER_SWITCHES) ctest --test-dir $(BUILD) --output-on-failure -R 'velld_lab_(containers|export)'

# make run DEMO_ARGS=--keep leaves the demo LAN running until Ctrl-C;
# make run DEVICES=N brings a lab of N emulated switches up, sweeps it and
# takes it down.
DEMO_ARGS ?=
DEVICES ?=

run: deps-run
	@$(MAKE) --no-print-directory build-programs
	@if [ -n "$(DEVICES)" ]; then tools/lab-demo.sh $(BUILD) $(DEVICES); else tools/demo.sh $(BUILD) $(DEMO_ARGS); fi

# make install [PREFIX=/usr] [DESTDIR=/stage]; BUILD=build-mips installs the
# board's build.
PREFIX ?= /usr/local

install: $(if $(filter $(BUILD_MIPS),$(BUILD)),build-mips,build)
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the native build, in build/.
package: build
	cd $(BUILD) && cpack -G DEB

# make bench (as root): every benchmark under bench/, each printing its
# figures beside the ones it is compared with. Not part of check; it takes
# about eight minutes (two labs of up to 200 devices, 60 s idle of 50).
# make bench BENCH_SHORT=1: the short forms, about two minutes.
# make bench-goals [BENCH_RUNS=3]: each goal as the median of several runs.
BENCH_SHORT ?= 0
BENCH_RUNS ?= 3
.PHONY: bench bench-goals
bench: build build-mips
ifeq ($(BENCH_SHORT),1)
	$(BUILD)/bench/velld_rtt_bench --short
	$(BUILD)/bench/velld_throughput_bench --short
	bench/lab_bench.sh $(BUILD) idle 50 40
	bench/size_bench.sh $(BUILD) $(BUILD_MIPS)
else
	$(BUILD)/bench/velld_rtt_bench
	$(BUILD)/bench/velld_throughput_bench --perf $(BUILD)/bench/throughput.perf
	$(BUILD)/bench/velld_callgrind_bench $(BUILD)/bench/callgrind
	bench/lab_bench.sh $(BUILD) sweep 10 50 100 200
	bench/lab_bench.sh $(BUILD) idle 50 60
	bench/size_bench.sh $(BUILD) $(BUILD_MIPS)
endif

bench-goals: build build-mips
	SHORT=$(BENCH_SHORT) bench/goals.sh $(BUILD) $(BUILD_MIPS) $(BENCH_RUNS)
