# `make demo` and `make test` set up everything on a Debian machine: missing packages first,
# then both build trees (the board firmware and the virtual board with its tests).
# Sub-makes of the build trees would announce every directory they enter.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
VBOARD := build/bin/vboard

.PHONY: all deps build demo test bench flash gallery clean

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

test: build
	ctest --preset host -j $(JOBS)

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
