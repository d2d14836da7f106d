# Cross build for IBM Z (s390x, big-endian; Debian's g++-s390x-linux-gnu), run under qemu-user.
set(RUMP_TARGET_TRIPLET s390x-linux-gnu)
set(RUMP_TARGET_DEBIAN_ARCH s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(RUMP_TARGET_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
