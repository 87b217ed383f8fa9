# make run             install what the program needs, configure, build and start
#                      it (needs a display: a desktop, or xvfb-run -a make run)
# make test            install that and the test peers, configure, build and run
#                      every test
# make test SANITIZE=1 the same with AddressSanitizer and UBSan (build-asan/)
# make test TSAN=1     the same with ThreadSanitizer (build-tsan/)
# make timing          the tests that measure time (suites named *Timing:
#                      side channels, growth ratios), one at a time; run them
#                      on a quiet machine, "make test" leaves them out
# scripts/build-time   what a fresh clone's "make test" costs on two cores
# make bench           build the benchmarks (build-bench/), not run by CI
# make fuzz            build the libFuzzer targets with clang (build-fuzz/)
# CI=true make test    what .ci/run does: the same, failing on any warning
SHELL := /bin/bash
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_COMPILERCHECK := content
# The test programs use a precompiled header (cmake/ovik.cmake); ccache
# caches their units only with these.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

ifeq ($(SANITIZE),1)
BUILD ?= build-asan
CMAKE_FLAGS += -DOVIK_SANITIZE=ON
export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
else ifeq ($(TSAN),1)
BUILD ?= build-tsan
CMAKE_FLAGS += -DOVIK_TSAN=ON
else
BUILD ?= build
endif
# CI builds fail on any warning, so that none comes back.
ifeq ($(CI),true)
CMAKE_FLAGS += -DOVIK_WERROR=ON
else
CMAKE_FLAGS += -DOVIK_WERROR=OFF
endif

.PHONY: all run test timing build configure bootstrap bootstrap-run bench fuzz clean

all: build

CONFIGURE = cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

# Everything the build, the tests and their peers need.
bootstrap:
	@scripts/bootstrap

# Only what building and running the program needs.
bootstrap-run:
	@scripts/bootstrap run

configure: bootstrap
	@$(CONFIGURE)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Without GoogleTest the configuration leaves the tests out.
run: bootstrap-run
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target ovik
	@$(BUILD)/bin/ovik

# The suite reads no certificate store or CA bundle of the machine or its
# user (probe processes inherit this): the same work everywhere.
TEST_ENV = XDG_DATA_HOME=$(CURDIR)/$(BUILD)/test-data-home SSL_CERT_FILE=

# A build folder without test costs of its own starts from the committed
# ones (scripts/update-test-costs), so that the longest tests start first.
test: build
	@mkdir -p $(BUILD)/Testing/Temporary
	@[ -f $(BUILD)/Testing/Temporary/CTestCostData.txt ] || cp tests/ctest_costs.txt $(BUILD)/Testing/Temporary/CTestCostData.txt
	@cd $(BUILD) && $(TEST_ENV) ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 1200 -LE timing

timing: build
	@cd $(BUILD) && $(TEST_ENV) ctest --output-on-failure --no-tests=error -j 1 --timeout 1200 -L timing

bench: bootstrap
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVIK_TESTS=OFF -DOVIK_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@echo "benchmarks are in build-bench/bin/"

fuzz:
	@OVIK_EXTRA_PACKAGES=clang scripts/bootstrap
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVIK_TESTS=OFF -DOVIK_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@echo "fuzz targets are in build-fuzz/bin/"

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
