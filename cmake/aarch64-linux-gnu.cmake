# Cross build for 64-bit ARM (Debian's g++-aarch64-linux-gnu), run under qemu-user.
set(RUMP_TARGET_TRIPLET aarch64-linux-gnu)
set(RUMP_TARGET_DEBIAN_ARCH arm64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RUMP_TARGET_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
