# Toolchain for an ARM64 build on an x86-64 Debian host: Debian's cross
# compiler (g++-aarch64-linux-gnu) and the arm64 multiarch packages
# (libpng-dev:arm64, libjpeg62-turbo-dev:arm64, zlib1g-dev:arm64,
# libgtest-dev:arm64, libgmock-dev:arm64, libstdc++6:arm64); the built
# programs run under qemu-user.
#
#   cmake -S . -B build/aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64.cmake -DZ3AZ_GUI=OFF
#
# The emulator runs without -L /usr/aarch64-linux-gnu: the programs then use
# the arm64 multiarch loader and C library (/lib/ld-linux-aarch64.so.1 and
# /lib/aarch64-linux-gnu), which match each other; with the cross package's
# older C library fork() hangs under the emulator. CTest starts every test
# through CMAKE_CROSSCOMPILING_EMULATOR, and the tests start the programs
# they built through it too (tests/support/file_helpers.h).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# Libraries, package configurations and pkg-config files come from the arm64
# multiarch directories only, never from the host's x86-64 ones.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
                      /usr/lib/x86_64-linux-gnu/cmake /usr/lib/x86_64-linux-gnu/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
