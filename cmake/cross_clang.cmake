# The body of a toolchain file for a cross build for Linux on the processor
# `processor` with clang and Debian's cross libraries (libc6-dev-*-cross,
# libstdc++-12-dev-*-cross, libgcc-12-dev-*-cross, binutils-*-linux-gnu),
# which live beside g++-multilib where a cross gcc would remove it. The
# programs run under qemu-user, the tests too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(triple ${processor}-linux-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${triple})

# Libraries, headers and packages from the cross tree only (the host's
# libpng or Google Benchmark would not link), and from the prefixes named
# in CMAKE_PREFIX_PATH, such as an installed gridimage.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: where qemu finds the target's dynamic loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${processor} -L /usr/${triple})
