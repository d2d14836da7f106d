# make run:   build the program (Release, g++) and run it in this directory.
# make test:  build and run every test, with g++ and with clang++.
# make asan:  build with clang++, AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
#             and run every test.
# make fuzz:  build the fuzz targets with clang++ (build-fuzz/) and run each for 60 seconds
#             (FUZZ_SECONDS=...).
# make tidy:  clang-tidy over the compile database of the tidy preset (build-tidy/), as in CI.
# make format-check: fails when a C++ file differs from what clang-format makes of it.
# make cross: build for aarch64 and s390x with Debian's cross compilers (build-aarch64/,
#             build-s390x/) and run every test there under qemu-user.
# make windows: build rump.exe for 64-bit Windows with mingw-w64 (build-windows/) and run the
#             tests that need no POSIX system, and the program end to end, under Wine.
# make bench: build with g++ (Release) and time the binary128 arithmetic against GCC's __float128,
#             and the decimal digits against std::to_chars, snprintf and quadmath_snprintf, ours
#             and the peer in alternation; prints the median ratio of their times and its spread.
PRESETS ?= gcc clang
CROSS_PRESETS ?= aarch64 s390x

.PHONY: build run test cross windows asan fuzz tidy format-check bench format

build:
	cmake --preset release
	cmake --build --preset release

run: build
	./build/rump

test:
	@set -e; for preset in $(PRESETS); do \
	  cmake --preset $$preset; \
	  cmake --build --preset $$preset; \
	  ctest --preset $$preset; \
	done

windows:
	$(MAKE) test PRESETS=windows

asan:
	$(MAKE) test PRESETS=asan

cross:
	$(MAKE) test PRESETS="$(CROSS_PRESETS)"

FUZZ_SECONDS ?= 60
fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz
	tools/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

tidy:
	tools/run-clang-tidy.sh

format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

bench:
	cmake --preset gcc
	cmake --build --preset gcc --target binary128_bench digits_bench
	./build-gcc/bench/binary128_bench
	./build-gcc/bench/digits_bench

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
