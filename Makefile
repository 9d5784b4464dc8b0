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

# The demo application: in a window when a display exists, else headless for a few seconds,
# keeping its last picture. It runs from a copy in the build folder, where run writes the
# compiled application and the listing next to it.
DEMO_DIR := $(BUILD)/demo
demo: build
	@mkdir -p $(DEMO_DIR) && cp examples/demo.txt $(DEMO_DIR)/demo.txt && rm -f $(DEMO_DIR)/window.err
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		$(BUILD)/console/run/run $(DEMO_DIR)/demo.txt 2>$(DEMO_DIR)/window.err; \
		cat $(DEMO_DIR)/window.err >&2; \
	fi; \
	if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ] || grep -q "no display" $(DEMO_DIR)/window.err; then \
		$(BUILD)/console/run/run --headless --seconds=4 --screenshot=$(DEMO_DIR)/demo.png \
			$(DEMO_DIR)/demo.txt && \
		echo "no window: the demo ran headless for 4 seconds; its last picture is $(DEMO_DIR)/demo.png"; \
	fi

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
