# `make demo` and `make test` set up everything on a Debian machine: missing packages first,
# then both build trees (the board firmware and the virtual board with its tests).
# Sub-makes of the build trees would announce every directory they enter.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
VBOARD := build/bin/vboard

FUZZ_SECONDS ?= 60
SOAK_HOURS ?= 0

.PHONY: all deps build build-checks demo test fuzz soak bench flash gallery clean

all: build

deps:
	@sh tools/install-deps.sh

build: deps
	cmake --preset arm
	cmake --build --preset arm -j $(JOBS)
	cmake --preset host
	cmake --build --preset host -j $(JOBS)
	@echo
	@sh tools/size-table.sh build/bin/*.elf

# The sanitizer tree and the fuzz targets: part of every test run.
build-checks: build
	cmake --preset host-asan
	cmake --build --preset host-asan -j $(JOBS)
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# Every test, then every test again under the address and undefined-behaviour sanitizers,
# then each fuzz target for a few seconds, then a short soak.
test: build-checks
	ctest --preset host -j $(JOBS)
	ctest --preset host-asan -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)
	build/bin/vboard_soak --short

# Each fuzz target for FUZZ_SECONDS from its seed corpus (new inputs in build/fuzz/corpus).
fuzz: build-checks
	@for t in build/fuzz/bin/fuzz_*; do \
		name=$${t##*/fuzz_}; mkdir -p build/fuzz/corpus/$$name; \
		echo "== $$name for $(FUZZ_SECONDS) s"; \
		$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
			-artifact_prefix=build/fuzz/fuzz_$$name- build/fuzz/corpus/$$name fuzz/corpus/$$name || exit 1; \
	done

# Random wheel trajectories for every image on both engines: a short run by default,
# SOAK_HOURS=N for N hours of wall time.
soak: build
	build/bin/vboard_soak $(if $(filter-out 0,$(SOAK_HOURS)),--hours $(SOAK_HOURS),--short)

demo: build
	$(VBOARD) run skewbank --wheel 0 --wheel 4095@1s --for 2s
	@echo
	$(VBOARD) run screentour --for 500ms --show --lcd build/screentour.png
	@echo "LCD picture: build/screentour.png"

# Writes an image to the board on USB: make flash IMAGE=skewbank
flash: build
	@sh tools/flash.sh $(IMAGE)

# Runs every image with its gallery inputs: docs/gallery/ and the README's gallery section.
gallery: build
	python3 tools/gallery.py

bench: build
	build/bin/vboard_bench

clean:
	rm -rf build
