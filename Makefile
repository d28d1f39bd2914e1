# The two commands a new user needs: `make run` and `make test`.
BUILD ?= build
RUN_BUILD ?= build-run
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
PACKAGE_BUILD ?= build-package
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 60

.PHONY: all setup setup-program program build run test unit asan e2e bench fuzz fuzz-build fuzz-smoke soak install package clean

all: build

# The program alone needs only a compiler, CMake, Ninja and libsixel; the tests need more.
setup-program:
	@sh tools/setup.sh

setup:
	@sh tools/setup.sh tests

# The program without its tests, in a build directory of its own.
program: setup-program
	@cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVIK_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(RUN_BUILD) -j $(JOBS)

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Starts Tervik installed in a staging prefix, as an install starts: without TERVIK it makes the
# user's data directory and copies the shipped files into it.
run: program
	@cmake --install $(RUN_BUILD) --prefix $(RUN_BUILD)/stage >/dev/null
	@$(RUN_BUILD)/stage/bin/tervik

unit: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE 'e2e|soak'

asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTERVIK_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target tervik_tests
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

e2e: build
	@cd $(BUILD) && ctest --output-on-failure -L e2e

# A day of run on the virtual clock with the memory sampled hourly; too long for `make unit`.
soak: build
	@cd $(BUILD) && ctest --output-on-failure -L soak

test: unit asan fuzz-smoke soak e2e

bench: setup
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVIK_BENCH=ON -DTERVIK_E2E=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target tervik_bench tervik
	@$(BENCH_BUILD)/tervik_bench
	@sh bench/run-whole.sh $(BENCH_BUILD)/tervik

# The libFuzzer targets in test/fuzz, built by clang under the sanitizers; libclang-rt-dev brings
# the fuzzer and sanitizer runtimes of the distribution's default clang.
fuzz-build:
	@sh tools/setup.sh tests clang libclang-rt-dev
	@CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DTERVIK_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Each target for FUZZ_SECONDS (a minute by default), on its seeds and what earlier runs found.
fuzz: fuzz-build
	@cmake -S . -B $(FUZZ_BUILD) -DTERVIK_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	@cd $(FUZZ_BUILD) && ctest -V -j $(JOBS) -L fuzz

# What `make test` runs: each target for 10 s.
fuzz-smoke: fuzz-build
	@cmake -S . -B $(FUZZ_BUILD) -DTERVIK_FUZZ_SECONDS=10 >/dev/null
	@cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) -L fuzz

install: program
	@cmake --install $(RUN_BUILD) --prefix $(PREFIX)

# A Debian package of the program built for /usr: $(PACKAGE_BUILD)/tervik_VERSION_ARCH.deb,
# installable with `apt-get install ./$(PACKAGE_BUILD)/tervik_*.deb`.
package: setup-program
	@cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVIK_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	@sh tools/make-deb.sh $(PACKAGE_BUILD) $(PACKAGE_BUILD)

clean:
	@rm -rf $(BUILD) $(RUN_BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)
