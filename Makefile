# The two commands a new user needs: `make run` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
TERVIK_HOME ?= $(HOME)/.local/share/tervik

.PHONY: all setup build run test unit asan e2e bench fuzz install clean

all: build

setup:
	@sh tools/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Starts Tervik with a per-user data directory seeded with the shipped files.
run: build
	@sh tools/seed-data.sh data "$(TERVIK_HOME)"
	@TERVIK="$${TERVIK:-$(TERVIK_HOME)}" $(BUILD)/tervik

unit: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE e2e

asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTERVIK_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target tervik_tests
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

e2e: build
	@cd $(BUILD) && ctest --output-on-failure -L e2e

test: unit asan e2e

bench: setup
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVIK_BENCH=ON -DTERVIK_E2E=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target tervik_bench tervik
	@$(BENCH_BUILD)/tervik_bench
	@sh bench/run-whole.sh $(BENCH_BUILD)/tervik

# Feeds random bytes to the key and mouse decoder for a minute under the sanitizers.
fuzz:
	@sh tools/setup.sh clang libclang-rt-14-dev
	@mkdir -p $(FUZZ_BUILD)/corpus
	@clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I. core/platform/input_decoder.cpp core/platform/cp437.cpp test/fuzz/input_decoder_fuzz.cpp -o $(FUZZ_BUILD)/input_decoder_fuzz
	@$(FUZZ_BUILD)/input_decoder_fuzz -max_total_time=60 $(FUZZ_BUILD)/corpus

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
