# Each target first installs the Debian packages its step needs and the machine lacks
# (tools/setup.sh, the lists in tools/packages.txt): as root, or through sudo where it asks no
# password; otherwise it stops and prints the apt-get line to run.
#
# make run:   build the program (Release, g++) and run it in this directory.
# make test:  build and run every test, with g++ and with clang++.
# make package: the Debian package and the Windows zip, in build-packages/.
# make package-check: make package, then the packages checked as a user meets them (as root:
#             lintian, the .deb installed, run and removed; the zip's rump.exe run under Wine).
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
# The purpose in tools/packages.txt whose packages make test installs.
NEEDS ?= test
SETUP = tools/setup.sh
# Only the build's own progress: no "Entering directory" line of make's, here or in the builds
# that CMake's makefiles run; of CMake's configuration, its warnings and errors alone.
MAKEFLAGS += --no-print-directory
CONFIGURE = cmake --preset

.PHONY: build run test package package-check cross windows asan fuzz tidy format-check bench format

build:
	@$(SETUP) run
	@$(CONFIGURE) release >/dev/null
	@cmake --build --preset release

run: build
	@./build/rump

test:
	@$(SETUP) $(NEEDS)
	@set -e; for preset in $(PRESETS); do \
	  $(CONFIGURE) $$preset >/dev/null; \
	  cmake --build --preset $$preset; \
	  ctest --preset $$preset; \
	done

package:
	@$(SETUP) package
	@$(CONFIGURE) package >/dev/null
	@cmake --build --preset package
	@cpack --preset deb
	@$(CONFIGURE) windows-package >/dev/null
	@cmake --build --preset windows-package
	@cpack --preset zip

package-check: package
	@$(SETUP) package-check
	@tools/check-packages.sh

windows:
	@$(MAKE) test PRESETS=windows NEEDS=windows

asan:
	@$(MAKE) test PRESETS=asan NEEDS=asan

cross:
	@$(MAKE) test PRESETS="$(CROSS_PRESETS)" NEEDS=cross

FUZZ_SECONDS ?= 60
fuzz:
	@$(SETUP) fuzz
	@$(CONFIGURE) fuzz >/dev/null
	@cmake --build --preset fuzz
	tools/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

tidy:
	@$(SETUP) tidy
	tools/run-clang-tidy.sh

format-check:
	@$(SETUP) format-check
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

bench:
	@$(SETUP) bench
	@$(CONFIGURE) gcc >/dev/null
	@cmake --build --preset gcc --target binary128_bench digits_bench
	./build-gcc/bench/binary128_bench
	./build-gcc/bench/digits_bench

format:
	@$(SETUP) format-check
	clang-format -i $$(git ls-files '*.cpp' '*.h')
