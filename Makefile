# The two commands of a fresh machine: `make run` and `make test`.
# `make run` installs and builds only what the editor needs; `make test` the rest, then every suite.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all bootstrap configure configure-tests build build-all run test bench format clean

all: build

bootstrap:
	@scripts/bootstrap test

# Quietly, for `make run`: tests and benchmarks come in only where GoogleTest is installed.
configure:
	@mkdir -p $(BUILD)
	@if [ ! -f $(BUILD)/build.ninja ]; then $(CMAKE_CONFIGURE) >$(BUILD)/configure.log 2>&1 || { cat $(BUILD)/configure.log; exit 1; }; fi

# A build folder made by `make run` has no tests yet (GoogleTest was not installed): configure again.
configure-tests: bootstrap
	@if [ ! -f $(BUILD)/build.ninja ] || ! grep -q '^VELTO_TESTS_BUILT:INTERNAL=ON' $(BUILD)/CMakeCache.txt; then \
	  $(CMAKE_CONFIGURE) -DVELTO_TESTS=ON; fi

build-all: configure-tests
	@cmake --build $(BUILD) -j $(JOBS)

build: build-all

run:
	@echo "make run: installing what the editor needs"
	@scripts/bootstrap run
	@$(MAKE) --no-print-directory configure
	@echo "make run: building the web UI"
	@cmake --build $(BUILD) -j $(JOBS) --target velto_web
	@echo "make run: building the editor"
	@cmake --build $(BUILD) -j $(JOBS) --target velto
	@echo "make run: starting"
	@scripts/run-desktop $(BUILD)

test: build-all
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build-all
	@cmake --build $(BUILD) -j $(JOBS) --target velto_benchmarks
	@bench/run $(BUILD)

# Formats both halves in place; `make test` fails on a file that differs (scripts/format --check).
format: bootstrap
	@scripts/format

clean:
	rm -rf $(BUILD) dist
