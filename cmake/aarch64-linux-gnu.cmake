# Cross build for 64-bit ARM (phones' processors) with Debian's cross compiler and the arm64
# packages of the libraries installed beside the machine's own (multiarch; see
# scripts/install-deps-arm64). Programs of the build that run during it (the test discovery) and
# the tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Libraries and CMake packages of arm64 only; headers of either (the multiarch ones are shared).
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# No -L /usr/aarch64-linux-gnu: the programs take the arm64 C library of the multiarch packages,
# the one the arm64 libraries were built against, at its usual place. The cross compiler's own copy
# under /usr/aarch64-linux-gnu is of another release, and mixing the two hangs threaded programs.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
