# Cross-builds a 32-bit quire.dll and its tests for Windows with Debian's
# mingw-w64 (g++-mingw-w64-i686), the compilers of the posix thread model
# (GoogleTest needs std::mutex, which GCC 12's win32 model lacks), and runs
# every cross-built program under Wine's 32-bit loader (Debian's wine32:i386)
# in a 32-bit prefix, headless, each run in a fresh prefix of its own.
#
#   cmake -S . -B build/windows32 --toolchain cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QUIRE_MINGW_TRIPLET i686-w64-mingw32)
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

# Wine's 32-bit loader itself, not the wine launcher, which may pick either;
# WINEARCH=win32 makes the fresh prefix of each run a 32-bit one.
find_program(QUIRE_WINE NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEARCH=win32 ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh
    ${QUIRE_WINE})
