# Entry points for people and CI. Every target installs what is missing first.

JOBS   ?= $(shell nproc)
ASAN   := build/asan
REL    := build/release
FUZZ   := build/fuzz
UBSAN  := build/ubsan-clang
LTO    := build/lto
FUZZ_SECONDS ?= 60
# Seconds per fuzz target in `make test`: enough to catch a target that no
# longer builds or that crashes at once.
FUZZ_QUICK_SECONDS ?= 4

.PHONY: all deps build test test-dispatch test-lto bench fuzz demo clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(REL) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(REL) -j $(JOBS)

# Sanitizer build and the whole test suite, then every fuzz target for a
# few seconds; CI runs exactly this.
test: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKRV_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300
	@$(MAKE) --no-print-directory test-dispatch
	@$(MAKE) --no-print-directory test-lto
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(FUZZ_QUICK_SECONDS)

# The transport and its tests built by clang with UndefinedBehaviorSanitizer,
# -fsanitize=function included: every operation the dispatcher calls must be
# called through its own type. A quick step of `make test`.
test-dispatch: deps
	CC=clang CXX=clang++ cmake -S . -B $(UBSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DKRV_SANITIZE_FUNCTION=ON -DKRV_SUBDIRS="framework/transport;framework/krvut;framework/pelk"
	cmake --build $(UBSAN) -j $(JOBS) --target transport_round_trip_test transport_safety_test \
	  transport_test_client
	for t in transport_round_trip_test transport_safety_test; do \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(UBSAN)/framework/transport/tests/$$t || exit 1; \
	done

# The libraries and programs built with link-time optimisation, which fails
# on a declaration whose type differs between units or on a One Definition
# Rule violation. A quick step of `make test` (no tests are built).
LTO_FLAGS := -Werror=lto-type-mismatch -Werror=odr
test-lto: deps
	cmake -S . -B $(LTO) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON \
	  -DKRV_SUBDIRS="optlib;charconv;framework/transport;framework/krvut;framework/pelk;framework/dravdevice;clientkit;vorn;daemon;standins;tools" \
	  "-DCMAKE_C_FLAGS=$(LTO_FLAGS)" "-DCMAKE_CXX_FLAGS=$(LTO_FLAGS)" \
	  "-DCMAKE_SHARED_LINKER_FLAGS=$(LTO_FLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(LTO_FLAGS)"
	cmake --build $(LTO) -j $(JOBS)

# Optimised build and the benchmarks.
bench: deps
	cmake -S . -B $(REL) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRV_BENCH=ON
	cmake --build $(REL) -j $(JOBS)
	scripts/run-bench $(REL)

# The demo: an optimised tree, then the daemon, the agent and a client in a
# private sandbox (scripts/demo says what each step does).
demo: deps
	cmake -S . -B $(REL) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(REL) -j $(JOBS)
	scripts/demo $(REL)

# libFuzzer targets, each run for FUZZ_SECONDS (only they and the libraries
# they link are built, instrumented).
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRV_FUZZ=ON \
	  -DBUILD_TESTING=OFF
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz_targets
	scripts/run-fuzz $(FUZZ) $(FUZZ_SECONDS)

clean:
	rm -rf build
