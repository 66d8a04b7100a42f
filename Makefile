# Every target sets up what it needs on a fresh machine: missing Debian packages are installed
# through scripts/install-deps, then CMake configures and builds with one job per core.

JOBS    := $(shell nproc 2>/dev/null || echo 2)
BUILD   := build
ASAN    := build-asan
ARM64   := build-arm64
CLANG   := build-clang
CMAKE_FLAGS := -G Ninja -DTEVO_WERROR=ON

.PHONY: all deps build build-clang test test-dates test-asan test-arm64 bench bench-report bench-report-quick demo clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The same build with clang (warnings are errors here too), so that both compilers keep building
# the tree; the tests run on the gcc build.
build-clang: deps
	cmake -S . -B $(CLANG) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(CLANG) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 180

# The unit tests (the subsystems on the engine's virtual clock) with the machine's wall clock moved
# to other days (libfaketime; the steady clock and file times stay real): no test may depend on the
# date it runs on. 2037 lies past the wrap of the SNTP seconds field. The process and loopback tests
# are left out: the interposed clock slows them enough to upset their time bounds.
UNIT_LABELS := ^(engine|boot|config|update|ui|services|sdk)$$
test-dates: build
	@for day in 2030-06-01 2037-03-01; do \
	  echo "== unit tests on $$day"; \
	  NO_FAKE_STAT=1 FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f "@$$day 12:00:00" \
	    ctest --test-dir $(BUILD) -L '$(UNIT_LABELS)' -j $(JOBS) --output-on-failure --timeout 180 || exit 1; \
	done

test-asan: deps
	cmake -S . -B $(ASAN) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DTEVO_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) -j $(JOBS) --output-on-failure --timeout 300

# The library, the tools, the hosts and the unit tests cross-built for aarch64 (Debian's cross
# compiler, arm64 multiarch packages), the unit tests and one loopback update run under qemu-user.
test-arm64:
	JOBS=$(JOBS) scripts/test-arm64 $(ARM64)

bench: build
	@for b in $(BUILD)/bench/*Bench; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

# Whole cold updates and bulk fetches against aria2c and curl (about an hour; the quick one, two
# rounds per contender, takes about a quarter of it).
bench-report: build
	scripts/bench-report $(if $(QUICK),--quick) $(BUILD)

bench-report-quick: build
	scripts/bench-report --quick $(BUILD)

# Only what the demo runs: the two tools, the launcher (with libtevo) and the sample game module;
# no test or benchmark program is built for it.
DEMO_TARGETS := tevo-pack tevo-cdn tevo-launcher samplegame
demo: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN) $(CLANG) $(ARM64)
