# Cross-builds quire.dll and its tests for 64-bit Windows with Debian's
# mingw-w64 (g++-mingw-w64-x86-64), and runs every cross-built program under
# Wine (Debian's wine64), headless, each run in a fresh prefix of its own.
#
#   cmake -S . -B build/windows --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUIRE_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(QUIRE_WINE NAMES wine wine64 REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
