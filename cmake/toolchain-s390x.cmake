# Cross-builds for s390x Linux (the s390x preset).
set(processor s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross_clang.cmake)
