# The two commands of this repository; see README.md.
JOBS ?= $(shell nproc)

.PHONY: test run deps configure build format

deps:
	bash scripts/setup-deps.sh

configure: deps
	cmake --preset ci

build: configure
	cmake --build --preset ci -j $(JOBS)

test: build
	ctest --preset ci -j $(JOBS)

# Mounts a QuorvelFS volume over a lower tree in the foreground; Ctrl-C
# unmounts it. LOWER= names the lower tree (default: a demo tree made in
# build/run/lower), MOUNT= the mount point (default: build/run/mnt).
run: configure
	cmake --build --preset ci -j $(JOBS) --target quorvelfs quorvelfs-ctl
	@LOWER="$(LOWER)" MOUNT="$(MOUNT)" bash scripts/run-volume.sh build/ci

format:
	git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format -i
