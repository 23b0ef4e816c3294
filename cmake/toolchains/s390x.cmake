# Cross build for s390x, a big-endian host, run under qemu user emulation.
# Debian packages: g++-s390x-linux-gnu, qemu-user.
set(SEQTRACE_CROSS_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
