# The two commands for a fresh machine: `make run` and `make test`.
RELEASE_DIR ?= build/release
TEST_DIR ?= build/test
SANITIZE_DIR ?= build/sanitize
JOBS ?= $(shell nproc)

.PHONY: setup run test build build-test build-sanitize bench clean

setup:
	scripts/setup

$(RELEASE_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_AUTOMATION=OFF -DQUORVEL_UPDATE_TEST_SERVER=OFF -DQUORVEL_TESTS=OFF

$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_AUTOMATION=ON -DQUORVEL_UPDATE_TEST_SERVER=ON -DQUORVEL_TESTS=ON

build: setup $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS)

build-test: setup $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

# The C++ unit tests (and, without libFuzzer, the fuzz targets) under AddressSanitizer and
# UndefinedBehaviorSanitizer.
$(SANITIZE_DIR)/build.ninja:
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DQUORVEL_AUTOMATION=OFF -DQUORVEL_TESTS=ON -DQUORVEL_SANITIZE=ON

build-sanitize: setup $(SANITIZE_DIR)/build.ninja
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target sanitized_tests

# Starts the program on the current display.
run: build
	$(RELEASE_DIR)/quorvel

# Every layer: C++ unit tests, front-end tests, end-to-end tests in a private X session; then the
# unit tests again under the sanitizers.
test: build-test build-sanitize
	ctest --test-dir $(TEST_DIR) --output-on-failure -j 2
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j 2

# Measures the program against a bare web-view window (and a companion against a bare sprite
# and a native one, and memory across opens of the notch and Claude Code sessions); prints
# ratios, never fails a build.
# The hook-to-screen bench and the heavy companion pack bench read the page through WebDriver, so
# they run the test build's program.
bench: build $(TEST_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) --target bare_webview frame_count native_sprite
	cmake --build $(TEST_DIR) -j $(JOBS) --target quorvel bus_delay
	-scripts/e2e-env node scripts/bench.mjs $(RELEASE_DIR)/quorvel $(RELEASE_DIR)/bare_webview $(RELEASE_DIR)/frame_count
	-scripts/e2e-env node scripts/bench_drawing.mjs $(RELEASE_DIR)/quorvel $(RELEASE_DIR)/bare_webview $(RELEASE_DIR)/native_sprite $(RELEASE_DIR)/frame_count
	-scripts/e2e-env node scripts/bench_hooks.mjs $(RELEASE_DIR)/quorvel
	-QUORVEL_BIN=$(abspath $(TEST_DIR))/quorvel scripts/e2e-env node scripts/bench_screen.mjs $(RELEASE_DIR)/bare_webview
	-QUORVEL_BIN=$(abspath $(TEST_DIR))/quorvel QUORVEL_TOOLS=$(abspath $(TEST_DIR))/tests scripts/e2e-env node scripts/bench_companions.mjs

clean:
	rm -rf build ui/dist
