# Cross build for aarch64, where the delta filters take their NEON path, run
# under qemu user emulation. Debian packages: g++-aarch64-linux-gnu, qemu-user.
set(SEQTRACE_CROSS_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
