# The two commands of this repository; see README.md.
JOBS ?= $(shell nproc)

.PHONY: test run deps configure build format

deps:
	bash scripts/setup-deps.sh

configure: deps
	cmake --preset ci

build: configure
	cmake --build --preset ci -j $(JOBS)

# Ends with how many tests ran and which skipped, and why, whatever the outcome.
# Each GoogleTest suite writes its cases' results into build/ci/test-cases/
# <program>/ (the listings of the programs' cases stay beside them): results
# of an earlier run go first, so that a suite that stops early this time is
# not read as passing.
test: build
	@rm -rf build/ci/test-results.xml build/ci/test-cases/*/
	@status=0; ctest --preset ci -j $(JOBS) --output-junit "$(CURDIR)/build/ci/test-results.xml" \
	  || status=$$?; python3 scripts/test-summary.py build/ci/test-results.xml build/ci/test-cases; exit $$status

# Mounts a QuorvelFS volume over a lower tree in the foreground; Ctrl-C
# unmounts it, as do a SIGTERM to make and a closed terminal. LOWER= names the lower tree (default: a demo tree made in
# build/run/lower), MOUNT= the mount point (default: build/run/mnt).
# Served from the optimised build in build/release, without the sanitizers
# `make test` keeps. RUN_PRESET= serves another preset's build instead (the
# tests of `make run` serve the ci build they come from, so a test run never
# starts a second, optimised build of the tree).
RUN_PRESET ?= release
# It configures only a build that has no cache yet (the build itself
# configures again when a CMakeLists.txt changed), and the script replaces
# the shell make starts, so that a SIGTERM make passes on reaches it.
run: deps
	@test -f build/$(RUN_PRESET)/CMakeCache.txt || cmake --preset $(RUN_PRESET)
	cmake --build --preset $(RUN_PRESET) -j $(JOBS) --target quorvelfs quorvelfs-ctl
	@LOWER="$(LOWER)" MOUNT="$(MOUNT)" exec bash scripts/run-volume.sh build/$(RUN_PRESET)

format:
	git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format -i
