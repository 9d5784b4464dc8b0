# The two commands of the console: `make demo` and `make test`.
JOBS ?= $(shell nproc)
BUILD := build
SAN_BUILD := build-san
# Tests that open windows run under a virtual X server when one is available.
XVFB := $(shell command -v xvfb-run >/dev/null 2>&1 && echo "xvfb-run -a -s '-screen 0 1280x1024x24'")
export ASAN_OPTIONS := detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS := print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS := suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

.PHONY: all deps build test test-release test-sanitize demo clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test-release: build
	cd $(BUILD) && $(XVFB) ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONSOLE_SANITIZE=ON \
		-DCONSOLE_BENCH=OFF >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && $(XVFB) ctest --output-on-failure -j $(JOBS)

test: test-release test-sanitize

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
