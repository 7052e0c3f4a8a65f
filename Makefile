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

run:
	@echo "make run: no program of this repository can run its main job on this machine yet;"
	@echo "see README.md, section 'What Quorvel does not do here'."
	@exit 1

format:
	git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format -i
