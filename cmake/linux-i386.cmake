# The 32-bit x86 build on an x86-64 Linux host: gcc or clang with -m32 and
# the i386 libraries of the multiarch system (Debian: g++-multilib,
# libffi-dev:i386, libgtest-dev:i386).
#
#   cmake -S . -B build32 -G Ninja --toolchain cmake/linux-i386.cmake
#
# The host runs the programs it builds, so the tests run as in the normal
# build.
#
# Doubles are computed in SSE2 registers as on x86-64, never in the x87's
# 80-bit ones, so that every Real comes out the same on both builds. Files
# are opened and measured with 64-bit offsets, as there.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Libraries, headers and package configurations of the 64-bit host are
# never taken for the i386 ones (Google Benchmark, for one, has no i386
# package: the benchmarks are left out).
set(CMAKE_IGNORE_PATH
  /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake
  /usr/include/x86_64-linux-gnu /usr/lib64 /lib/x86_64-linux-gnu)
