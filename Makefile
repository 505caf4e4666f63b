# One entry for building, running and testing every part of Tessaly.
# scripts/run and scripts/test install what is missing first; these targets assume it is there.

PYTHON ?= /usr/bin/python3
NODE_BIN := node_modules/.bin
HOST_BUILD := build/host
JOBS ?= $(shell nproc)

.PHONY: setup build site test-pages host host-windows package run serve serve-cluster test lint test-unit test-engine test-host test-windows test-browser bench

setup:
	scripts/setup

build: site host

site:
	$(NODE_BIN)/tsx tools/pagebuild/main.ts site

# Measures the sample bundles with the engine into assets/corpus/ (committed).
.PHONY: corpus
corpus:
	$(NODE_BIN)/tsx tools/pagebuild/main.ts corpus

# Fixture pages for the browser tests; never shipped.
test-pages:
	$(NODE_BIN)/tsx tests/browser/build-fixtures.ts

host: site
	cmake -S host -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=Release -DTESSALY_TEST_HOOKS=ON >/dev/null
	cmake --build $(HOST_BUILD) -j $(JOBS)

# The Windows host's libraries and test programs, cross-built with MinGW-w64; the application's
# executable waits for the web view's back-end (host/platform/win/README.md).
HOST_WINDOWS_BUILD := build/host-windows
host-windows:
	cmake -S host -B $(HOST_WINDOWS_BUILD) -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/host/platform/win/mingw-w64.cmake >/dev/null
	cmake --build $(HOST_WINDOWS_BUILD) -j $(JOBS)

# The portable archive and the Debian package, into build/dist/, from a build of their own made
# without the test hooks.
PACKAGE_BUILD := build/package
package: site
	cmake -S host -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DTESSALY_TEST_HOOKS=OFF \
		-DTESSALY_PACKAGE_DIR=$(CURDIR)/build/dist >/dev/null
	cmake --build $(PACKAGE_BUILD) --target dist -j $(JOBS)

run: build
	scripts/start

serve: site
	$(NODE_BIN)/tsx scripts/serve.ts

# The same with the measuring spread over three worker processes through Redis on loopback.
serve-cluster: site
	$(NODE_BIN)/tsx scripts/serve.ts --cluster

lint:
	$(NODE_BIN)/tsc --noEmit -p tsconfig.json
	$(NODE_BIN)/eslint .
	$(NODE_BIN)/prettier --check . --log-level warn
	find host -name '*.cpp' -o -name '*.hpp' | xargs clang-format --dry-run -Werror
	black --check --quiet .
	flake8 .
	mypy

test-unit:
	$(NODE_BIN)/vitest run

test-engine:
	$(PYTHON) -m pytest -q engine/tests

test-host: host
	ctest --test-dir $(HOST_BUILD) --output-on-failure -j $(JOBS)

# The Windows suites under wine64 (a virtual display for the dialogs when there is none).
test-windows: host-windows
	scripts/test-windows $(HOST_WINDOWS_BUILD)

test-browser: site test-pages
	$(NODE_BIN)/vitest run --config tests/browser/vitest.config.ts

test: lint test-unit test-engine test-host test-windows test-browser

bench:
	scripts/bench

# The engine on the whole shared test histories, checked against git; minutes, so not in test.
.PHONY: truth
truth:
	$(PYTHON) scripts/truth.py
