# 32-bit x86 Linux built by clang: the client's fuzz target (libFuzzer and the
# sanitizers come with clang). Everything else as in the gcc flavour.
include(${CMAKE_CURRENT_LIST_DIR}/linux-x86.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
