# What the cross toolchain files share: Debian's cross compiler for RUMP_TARGET_TRIPLET, whose C
# and C++ libraries lie in /usr/<triplet>; the tests' own libraries (GoogleTest, GMP) from the
# Debian packages for RUMP_TARGET_DEBIAN_ARCH, unpacked into <build>/target-packages by the
# top-level CMakeLists.txt; every program of the target run by qemu-user with the target's library
# root, by ctest and by the tests that start the program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${RUMP_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${RUMP_TARGET_TRIPLET})
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${RUMP_TARGET_QEMU} -L /usr/${RUMP_TARGET_TRIPLET})

set(RUMP_TARGET_PACKAGES ${CMAKE_BINARY_DIR}/target-packages)
set(CMAKE_FIND_ROOT_PATH /usr/${RUMP_TARGET_TRIPLET} ${RUMP_TARGET_PACKAGES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only: the emulator's library root has the C and C++ libraries alone.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
