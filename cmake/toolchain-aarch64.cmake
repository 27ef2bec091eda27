# Cross-builds for aarch64 Linux (the aarch64 preset).
set(processor aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross_clang.cmake)
