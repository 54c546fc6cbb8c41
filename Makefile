# Entry points: make run · make test · make bench · make deps · make package
SHELL := /bin/bash
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory

WEB_INPUTS := $(shell find frontend companion -type f \
	-not -path 'frontend/.output/*' -not -path 'frontend/public/tarnix-*' -not -path '*/node_modules/*' \
	-not -path 'frontend/tests/*' -not -path 'frontend/e2e/*' 2>/dev/null) \
	package.json package-lock.json VERSION

.PHONY: all deps web native build run test bench package clean

all: build

deps:
	@scripts/deps.sh

# The web build runs only when its inputs changed; its output is reproducible,
# so a rebuild with unchanged sources gives the same asset table.
build/web.stamp: $(WEB_INPUTS) | deps
	npm run --silent build
	@mkdir -p build && touch $@

web: deps build/web.stamp

native: web
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@cmake --build build -j $(JOBS)

build: native

run: build
	@scripts/run.sh

test: build
	@scripts/test.sh

bench: build
	@bench/run.sh

# Debian packages of the desktop app and the server, into build/package/.
package: build
	@scripts/package.sh

clean:
	rm -rf build frontend/.output
