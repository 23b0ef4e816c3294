# Cross build with Debian's cross compiler for SEQTRACE_CROSS_ARCH, the tests run
# under qemu user emulation. Debian packages: g++-ARCH-linux-gnu, qemu-user; and
# zlib1g-dev and libbz2-dev of the target architecture, extracted below.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${SEQTRACE_CROSS_ARCH})

set(CMAKE_C_COMPILER ${SEQTRACE_CROSS_ARCH}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${SEQTRACE_CROSS_ARCH}-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${SEQTRACE_CROSS_ARCH} -L /usr/${SEQTRACE_CROSS_ARCH}-linux-gnu)

# Compressed input needs the target's zlib and libbz2, which Debian has only as
# packages that do not install beside the host's C library: tools/cross_libs.sh
# downloads and extracts them, static libraries only, into the source tree's
# build/cross-libs/ARCH. It runs here, at the configure step, so that the cross
# workflow presets work alone from any clone; not again in each try_compile, which
# reads this file anew, nor when compression is off.
get_filename_component(SEQTRACE_CROSS_ROOT ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(SEQTRACE_CROSS_LIBS ${SEQTRACE_CROSS_ROOT}/build/cross-libs/${SEQTRACE_CROSS_ARCH})
get_property(SEQTRACE_IN_TRY_COMPILE GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT SEQTRACE_IN_TRY_COMPILE AND (NOT DEFINED SEQTRACE_COMPRESSION OR SEQTRACE_COMPRESSION))
  execute_process(
    COMMAND bash ${SEQTRACE_CROSS_ROOT}/tools/cross_libs.sh ${SEQTRACE_CROSS_ARCH} ${SEQTRACE_CROSS_LIBS}
    RESULT_VARIABLE SEQTRACE_CROSS_LIBS_STATUS)
  if(NOT SEQTRACE_CROSS_LIBS_STATUS EQUAL 0)
    message(FATAL_ERROR "No zlib and libbz2 for ${SEQTRACE_CROSS_ARCH} (tools/cross_libs.sh, above); "
      "or configure with -DSEQTRACE_COMPRESSION=OFF")
  endif()
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${SEQTRACE_CROSS_ARCH}-linux-gnu ${SEQTRACE_CROSS_LIBS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
