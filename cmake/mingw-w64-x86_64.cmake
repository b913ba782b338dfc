# Cross-builds quire.dll and its tests for 64-bit Windows with Debian's
# mingw-w64 (g++-mingw-w64-x86-64), the compilers of the posix thread model
# (GoogleTest needs std::mutex, which GCC 12's win32 model lacks),
# and runs every cross-built program under Wine (Debian's wine64), headless,
# each run in a fresh prefix of its own.
#
#   cmake -S . -B build/windows --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUIRE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUIRE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUIRE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUIRE_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${QUIRE_MINGW_TRIPLET}-dlltool)
set(CMAKE_OBJDUMP ${QUIRE_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${QUIRE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine as the emulator: ctest runs each cross-built test through it. The
# wrapper gives every run a new prefix in a temporary folder, no display and
# no debug channels, and removes the prefix afterwards.
find_program(QUIRE_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${QUIRE_WINE})
