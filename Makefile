# The commands a user and CI run; see README.md.
BUILD ?= build
JOBS ?= $(shell nproc)
# A compiler process of ours takes up to about 700 MB (the WebKitGTK headers):
# as many at once as the free memory holds, so that a machine with more cores
# than memory, or one already busy, builds instead of running out of memory.
BUILD_JOBS ?= $(shell awk -v cores=$(JOBS) '/^MemAvailable:/ { n = int($$2 / 716800); \
  if (n < 1) n = 1; if (n > cores) n = cores; print n }' /proc/meminfo)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
CTEST_FLAGS ?=

# Sanitizer runs reuse the test suites in build directories of their own.
ASAN_BUILD = build-asan
TSAN_BUILD = build-tsan
FUZZ_BUILD = build-fuzz
# The threads that share data: the channel, the audio worker and its output.
TSAN_TESTS = Channel|Audio

export LSAN_OPTIONS = suppressions=$(CURDIR)/host/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS = suppressions=$(CURDIR)/host/tests/tsan.supp

.PHONY: all deps deps-test deps-bench deps-package page host tested-host run test unit-tests soak sanitize \
  fuzz-smoke fuzz bench package clean page-suites host-suite asan-host asan-suite tsan-host tsan-suite \
  fuzz-host fuzz-run

all: host

# What each command installs: the sections of scripts/packages.txt it needs.
# `make test` runs set-up once and then its stages with SETUP_DONE set, so
# that each stage does not check the packages again.
SETUP = $(if $(SETUP_DONE),@:,@scripts/deps.sh)
deps:
	$(SETUP) build run
deps-package:
	$(SETUP) build run package
deps-test:
	$(SETUP) build run package test
deps-bench:
	$(SETUP) build run package test bench

# The page is built again only when one of its files changed: a build that
# rewrites dist/ with the same bytes still makes the host re-embed them.
PAGE_FILES := $(shell find page -path page/node_modules -prune -o -type f -print)

page: dist/index.html

dist/index.html: $(PAGE_FILES) | deps
	cd page && npm run build

# A build directory made by `make run` leaves out the tests and benchmarks
# when what they need is not installed; the commands that run them ask for
# them, and so make them required.
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

$(BUILD)/build.ninja:
	$(CONFIGURE)

host: page $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(BUILD_JOBS)

tested-host: deps-test page
	$(CONFIGURE) -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j $(BUILD_JOBS)

# A development run: the sounds are found in public/music through the source
# directory variable, as the installed program finds its own copies.
run: host
	BRRAP_SOURCE_DIR=$(CURDIR)/host $(BUILD)/host/brrap

# Every stage, even after one failed, then what ran, passed, failed and did
# not run; the status fails when any stage did not pass.
test:
	@MAKE="$(MAKE)" scripts/test-stages.sh

unit-tests: tested-host
	$(MAKE) SETUP_DONE=1 page-suites host-suite

sanitize: deps-test
	$(MAKE) SETUP_DONE=1 asan-host asan-suite tsan-host tsan-suite

# Every fuzz target for a bounded time, side by side: a crash, a sanitizer
# report or a hang fails the run.
fuzz-smoke: deps-test
	$(MAKE) SETUP_DONE=1 fuzz-host fuzz-run

# The stages themselves: a build, then the suite it runs.
page-suites:
	cd page && npm test

host-suite:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

asan-host: deps-test page
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DBRRAP_SANITIZE=address,undefined -DBUILD_TESTING=ON -DBRRAP_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(BUILD_JOBS)

asan-suite:
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

tsan-host: deps-test page
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DBRRAP_SANITIZE=thread -DBUILD_TESTING=ON -DBRRAP_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(BUILD_JOBS)

tsan-suite:
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) $(CTEST_FLAGS) -R '$(TSAN_TESTS)'

$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DBRRAP_FUZZ=ON \
	  -DBRRAP_SANITIZE=address,undefined,fuzzer-no-link -DBUILD_TESTING=OFF -DBRRAP_BENCH=OFF

fuzz-host: deps-test page $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(BUILD_JOBS)

fuzz-run:
	scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz:
	$(MAKE) fuzz-smoke FUZZ_SECONDS=600

# The long runs that `make test` makes short: the idle soaks at full length,
# 100,000 queries each, then 200 starts of the program under load, each of
# which must register its tray icon.
soak: tested-host
	BRRAP_LONG_SOAK=1 ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -R Soak
	BRRAP_TRAY_STARTS=200 ctest --test-dir $(BUILD) --output-on-failure -R 'TrayStress'

bench: deps-bench page
	$(CONFIGURE) -DBUILD_TESTING=ON -DBRRAP_BENCH=ON
	cmake --build $(BUILD) -j $(BUILD_JOBS)
	scripts/bench.sh $(BUILD)

# The Debian package, $(BUILD)/brrap_<version>_amd64.deb with the version of
# page/package.json; a user installs it with `apt install ./brrap_<version>_amd64.deb`.
package: deps-package host
	cd $(BUILD) && cpack

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) dist
