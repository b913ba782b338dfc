# What both mingw-w64 toolchain files share: Debian's cross tools of the
# posix thread model (GoogleTest needs std::mutex, which GCC 12's win32 model
# lacks) for QUIRE_MINGW_TRIPLET, libraries and headers from its root alone,
# and QUIRE_WINE, run through wine-run.sh, as the emulator that ctest runs
# every cross-built program with: a fresh Wine prefix in a temporary folder for
# each run, no display, no debug channels, the prefix removed afterwards.
# QUIRE_WINE_ENV: variables the runs get (NAME=VALUE).
set(CMAKE_SYSTEM_NAME Windows)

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

set(CMAKE_CROSSCOMPILING_EMULATOR env ${QUIRE_WINE_ENV} ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh
    ${QUIRE_WINE})
