# The commands a developer runs. Each one first installs whatever system
# packages are missing (tools/install-deps.sh), so they work on a fresh
# Debian 12 machine.

.PHONY: deps build run dev test test-dev test-asan test-tsan bench package fuzz clean

# System packages, then the interface's npm packages (again whenever the
# lock file is newer than the installed ones).
deps:
	@tools/install-deps.sh
	@if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules ]; then \
	  echo "Installing the interface's npm packages"; \
	  cd ui && npm ci --no-audit --no-fund && touch node_modules; \
	fi

build: deps
	cmake --preset dev
	cmake --build --preset dev

# Builds and starts the launcher (needs a display).
run: build
	./build/dev/emberwick-launcher

# The launcher showing the interface from Vite's development server on port
# 1420, so interface edits appear without rebuilding (needs a display).
dev: deps
	cmake --preset dev -B build/ui-dev -DEMBERWICK_UI_DEV_URL=http://localhost:1420/
	cmake --build build/ui-dev --target emberwick-launcher
	tools/run-dev.sh

# Every suite through CTest: the debug build first, then the unit and
# integration suites again under AddressSanitizer and UBSan, and the
# concurrency suite under ThreadSanitizer.
test: test-dev test-asan test-tsan

test-dev: build
	ctest --preset dev

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan --target concurrency_tests
	ctest --preset tsan

bench: deps
	cmake --preset release
	cmake --build --preset release --target run_benchmarks

# The Debian package, from an optimised build of the two programs:
# build/release/emberwick-launcher_<version>_<architecture>.deb
package: deps
	cmake --preset release
	cmake --build --preset release --target emberwick-launcher emberwick-invoke
	cmake --build --preset release --target package

# libFuzzer runs of every reader of outside input, built with clang 16 under
# ASan and UBSan, FUZZ_SECONDS each (60 by default). Not part of `make test`.
FUZZ_SECONDS ?= 60
fuzz: deps
	@tools/install-deps.sh fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz --target fuzz_targets
	tools/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
