# Entry points. CI (.ci/run) runs `make format-check`, `make test`, `make asan` and `make fuzz`.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1

.PHONY: setup build test run bench soak fuzz fuzz-build asan format-check clean

setup:
	bash scripts/setup

build: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(JOBS)

asan: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

run: build
	@MODEL="$(MODEL)" bash scripts/run

bench: build
	@bash scripts/bench

# CPU per state and memory over a scripted use of the running app (RUNS, STATE seconds, MINUTES).
soak: build
	@python3 scripts/soak.py

# The tree keeps the one format of .clang-format (clang-format 14, which setup installs).
format-check: setup
	@git ls-files -z '*.cpp' '*.h' | xargs -0 -P $(JOBS) -n 64 clang-format-14 --dry-run -Werror

fuzz-build: setup
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

fuzz: fuzz-build
	@bash scripts/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf build
