# The two commands of the console: `make demo` and `make test`.
JOBS ?= $(shell nproc)
BUILD := build
SAN_BUILD := build-san
# Tests that open windows run under a virtual X server when one is available. -noreset: the
# server would otherwise start over whenever its last client left, and a test connecting at
# that moment would find no display.
XVFB = $(shell command -v xvfb-run >/dev/null 2>&1 && echo "xvfb-run -a -s '-screen 0 1280x1024x24 -noreset'")
export ASAN_OPTIONS := detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS := print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS := suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

.PHONY: all deps deps-demo deps-web configure build programs web test test-release test-sanitize test-tsan \
	test-fuzz-smoke fuzz fuzz-build demo demo-gif install uninstall package clean options-doc

all: build

# Each command installs the packages of its own group (scripts/install-deps): a demo needs only
# the compilers and the programs' libraries; the web player adds emscripten; the tests add
# their frameworks, oracles, the X server and the checkers.
deps:
	@scripts/install-deps test

deps-demo:
	@scripts/install-deps demo

deps-web:
	@scripts/install-deps web

# The full configuration: tests, benchmarks and the web player.
configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCONSOLE_TESTS=ON -DCONSOLE_BENCH=ON \
		-DCONSOLE_WEB=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The web player alone (emscripten): build/web-player/player.html, which run embeds.
web: deps-web
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCONSOLE_WEB=ON \
		$$([ -f $(BUILD)/CMakeCache.txt ] || echo -DCONSOLE_TESTS=OFF -DCONSOLE_BENCH=OFF) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target web_player

# Only what a user runs: the three programs and their libraries. A build folder configured
# before keeps its configuration; a new one is made without the tests, benchmarks and web
# player, whose packages the demo does not install.
programs: deps-demo
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) >/dev/null; else \
		cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCONSOLE_TESTS=OFF -DCONSOLE_BENCH=OFF \
			-DCONSOLE_WEB=OFF >/dev/null; fi
	@cmake --build $(BUILD) -j $(JOBS) --target run pixeltext soundtext

# Writes what comes from run's option table (console/run/options.cpp) into the manual page,
# README's option table and the bash completion.
options-doc: configure
	@cmake --build $(BUILD) -j $(JOBS) --target options-doc

test-release: build
	cd $(BUILD) && $(XVFB) ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONSOLE_SANITIZE=ON \
		-DCONSOLE_BENCH=OFF >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && $(XVFB) ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer build of the tests that run the console's threads together: the VM thread,
# the application thread, the GUI thread, the bot host's reader and the programs themselves.
TSAN_BUILD := build-tsan
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONSOLE_TSAN=ON \
		-DCONSOLE_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		$(XVFB) ctest --output-on-failure -j $(JOBS) -L threads

# libFuzzer targets (fuzz/), built with clang, AddressSanitizer and UndefinedBehaviorSanitizer.
# `make fuzz` runs each for FUZZ_SECONDS, FUZZ_JOBS at once, growing the working corpora in
# $(FUZZ_BUILD)/fuzz-corpus, and fails on any finding (kept in $(FUZZ_BUILD)/fuzz-findings).
# The smoke run of `make test` gives each target a few seconds on its regression corpus.
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 4
FUZZ_JOBS ?= 4
fuzz-build: deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DCONSOLE_FUZZ=ON -DCONSOLE_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all

fuzz: fuzz-build
	FUZZ_JOBS=$(FUZZ_JOBS) fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

test-fuzz-smoke: fuzz-build
	FUZZ_JOBS=$(FUZZ_JOBS) FUZZ_SCRATCH=1 fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

test: test-release test-sanitize test-tsan test-fuzz-smoke

# The demo application: in a window when a display exists, else headless for a few seconds,
# keeping its last picture. It runs from a copy in the build folder, where run writes the
# compiled application and the listing next to it.
DEMO_DIR := $(BUILD)/demo
demo: programs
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

# README's animation: four seconds of the demo recorded headless at full speed (the delays are
# machine time, so it plays at the console's pace), and its last picture for places that show
# no animation.
demo-gif: build
	@mkdir -p $(DEMO_DIR) && cp examples/demo.txt $(DEMO_DIR)/demo.txt
	$(BUILD)/console/run/run --headless --fast --seconds=4 --record-gif=docs/demo.gif \
		--screenshot=docs/demo.png $(DEMO_DIR)/demo.txt

# Installation on a Linux desktop (cmake/install.cmake): PREFIX, and DESTDIR for a staging root.
# The manifest is kept apart from the build's own, which packaging rewrites.
PREFIX ?= /usr/local
install: programs
	@cmake --build $(BUILD) -j $(JOBS) --target console_icons console_compressed_docs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@cp $(BUILD)/install_manifest.txt $(BUILD)/installed-files.txt

uninstall:
	@DESTDIR="$(DESTDIR)" scripts/uninstall $(BUILD)/installed-files.txt

# The Debian package, written into $(BUILD).
package: programs
	@scripts/install-deps package
	@cmake --build $(BUILD) -j $(JOBS) --target console_icons console_compressed_docs
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
