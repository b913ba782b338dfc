# Cross-builds a 32-bit quire.dll and its tests for Windows with Debian's
# mingw-w64 (g++-mingw-w64-i686), and runs every cross-built program under
# Wine's 32-bit loader (Debian's wine32:i386) in a 32-bit prefix, headless,
# each run in a fresh prefix of its own.
#
#   cmake -S . -B build/windows32 --toolchain cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUIRE_MINGW_TRIPLET i686-w64-mingw32)
# The 32-bit loader itself, not the wine launcher, which may pick either.
find_program(QUIRE_WINE NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
set(QUIRE_WINE_ENV WINEARCH=win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
