# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu):
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DBANDSIM_TESTS=OFF
#
# The program is linked statically (BANDSIM_STATIC, the default), so it runs
# under qemu-user (qemu-aarch64 build-aarch64/bandsim deck.par) without the
# target's libraries. long double is IEEE binary128 there, not the x87
# format, so the software extended type is used (BANDSIM_SOFT_EXTENDED).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(BANDSIM_CROSS_PREFIX aarch64-linux-gnu- CACHE STRING "Prefix of the cross tools")
set(CMAKE_C_COMPILER ${BANDSIM_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${BANDSIM_CROSS_PREFIX}g++)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config too, or it hands over the build machine's libraries (NetCDF).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/aarch64-linux-gnu/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Programs the build runs (try_run, tests) go through qemu.
find_program(BANDSIM_QEMU_AARCH64 qemu-aarch64)
if(BANDSIM_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BANDSIM_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
