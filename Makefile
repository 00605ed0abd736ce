# Set-up, build and test in one step each. `make test SANITIZE=address,undefined` and
# `make test SANITIZE=thread` build into their own folders.
SANITIZE ?=
JOBS ?= $(shell nproc)
CMAKE_BUILD_TYPE ?= RelWithDebInfo

ifeq ($(strip $(SANITIZE)),)
BUILD_DIR ?= build
else
BUILD_DIR ?= build-$(subst $(comma),-,$(SANITIZE))
endif
comma := ,
WERROR := $(if $(CI),ON,OFF)
# OFF leaves the fuzz targets' regression inputs out of `make test` and `make fuzz`.
FUZZ_REGRESSIONS ?= ON
FUZZ_SECONDS ?= 60

# ThreadSanitizer runs the tests that start threads.
ifeq ($(strip $(SANITIZE)),thread)
CTEST_FILTER := -L threaded
export TSAN_OPTIONS ?= halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp
endif
ifneq ($(findstring address,$(SANITIZE)),)
export ASAN_OPTIONS ?= detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS ?= suppressions=$(CURDIR)/tests/lsan.supp
endif

.PHONY: all deps configure build test demo bench fuzz format tidy clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) \
	  -DQORVALE_SANITIZE=$(SANITIZE) -DQORVALE_WERROR=$(WERROR) \
	  -DQORVALE_FUZZ_REGRESSIONS=$(FUZZ_REGRESSIONS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS) $(CTEST_FILTER)

demo: build
	@$(BUILD_DIR)/app/qorvale demo --content content

bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQORVALE_STACK_CHECKS=OFF \
	  -DQORVALE_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-bench -j$(JOBS)
	@scripts/run-benchmarks.sh build-bench

# libFuzzer on clang: every fuzz target for FUZZ_SECONDS each (tests/fuzz/run-fuzz.sh).
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_REGRESSIONS=$(FUZZ_REGRESSIONS) FUZZ_JOBS=$(JOBS) \
	  tests/fuzz/run-fuzz.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

tidy: configure
	@git ls-files 'src/*.cpp' 'app/*.cpp' | xargs clang-tidy -p $(BUILD_DIR) --quiet

clean:
	@rm -rf build build-* 
