# Entry points for people and CI. Every target installs what is missing first.

JOBS   ?= $(shell nproc)
ASAN   := build/asan
REL    := build/release
FUZZ   := build/fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps build test bench fuzz demo clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(REL) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(REL) -j $(JOBS)

# Sanitizer build and the whole test suite; CI runs exactly this.
test: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKRV_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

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

# libFuzzer targets, each run for FUZZ_SECONDS.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRV_FUZZ=ON \
	  -DBUILD_TESTING=OFF -DKRV_SUBDIRS="framework/transport;framework/krvut;tests/fuzz"
	cmake --build $(FUZZ) -j $(JOBS)
	scripts/run-fuzz $(FUZZ) $(FUZZ_SECONDS)

clean:
	rm -rf build
