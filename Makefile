# The commands a user and CI run; see README.md.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps page host run test bench clean

all: host

deps:
	@scripts/deps.sh

page: deps
	cd page && npm run build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

host: page $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# A development run: the sounds are found in public/music through the source
# directory variable, as the installed program finds its own copies.
run: host
	BRRAP_SOURCE_DIR=$(CURDIR)/host $(BUILD)/host/brrap

test: host
	cd page && npm test
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: host
	scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) dist
