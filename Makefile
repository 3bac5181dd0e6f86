# TARNOCK ROOST: `make run` starts the app, `make test` runs every test.
# Both install what is missing first (scripts/install-deps).

JOBS ?= $(shell nproc)
TEST_BUILD := build/test
RELEASE_BUILD := build/release
# The benchmarks drive the release program's pages with scripts, which only a
# developer build honours.
BENCH_BUILD := build/bench
CMAKE_FLAGS ?=
# The font packages' npm telemetry stays off for every step (scripts/install-deps).
export IBM_TELEMETRY_DISABLED := true
# Every test time limit and wait cap is stretched by this factor, so that the
# suite holds on a busy machine (cmake/Roost.cmake).
ROOST_TEST_TIME_SCALE ?= 3

.PHONY: deps run test fuzz bench build-test build-release build-bench format

deps:
	@scripts/install-deps

build-test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROOST_DEVELOPER=ON \
		-DROOST_TEST_TIME_SCALE=$(ROOST_TEST_TIME_SCALE) $(CMAKE_FLAGS)
	cmake --build $(TEST_BUILD) -j $(JOBS)

# The developer switch is cached in a tree once configured: a release build
# turns it off each time, whatever the tree was configured with before.
build-release: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DROOST_BUILD_TESTS=OFF -DROOST_DEVELOPER=OFF \
		$(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

build-bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DROOST_BUILD_TESTS=OFF -DROOST_DEVELOPER=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)

test: build-test
	@JOBS=$(JOBS) scripts/run-tests $(TEST_BUILD)

# A longer fuzzing run than the test suite's: FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 600
fuzz: build-test
	@scripts/run-fuzz $(TEST_BUILD) $(FUZZ_SECONDS)

run: build-release
	@scripts/run-app $(RELEASE_BUILD)

bench: build-bench
	@scripts/run-bench $(BENCH_BUILD)

format:
	@git ls-files '*.cpp' '*.hpp' '*.inl' | xargs -r clang-format -i
