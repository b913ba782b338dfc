# Builds libquire the way the README's library-only recipe does - the program,
# the tests and the Python package off, so nothing but CMake and a C++20
# compiler is needed - as a static library, and installs it into a fresh
# PREFIX, which must then hold exactly the static library, its headers,
# quire.pc, the CMake package and the licence.
#   -DSOURCE_DIR -DWORK -DPREFIX -DLIBDIR -DINCLUDEDIR -DDOCDIR -DCONFIG -DGENERATOR
#   -DMAKE_PROGRAM -DCC -DCXX -DSANITIZE
include(${CMAKE_CURRENT_LIST_DIR}/configure_build_install.cmake)
unset(ENV{DESTDIR})
file(REMOVE_RECURSE ${WORK} ${PREFIX})
configure_build_install("the library-only build" ${WORK} ${PREFIX} ${CONFIG}
  -S ${SOURCE_DIR} -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_C_COMPILER=${CC}
  -DCMAKE_CXX_COMPILER=${CXX} -DQUIRE_SANITIZE=${SANITIZE} -DBUILD_SHARED_LIBS=OFF
  -DQUIRE_BUILD_TOOLS=OFF -DQUIRE_BUILD_TESTS=OFF -DQUIRE_PYTHON=OFF -DQUIRE_WERROR=ON)

# Nothing but the compilers was looked for: no pkg-config (the program's image
# libraries), no GoogleTest.
file(STRINGS ${WORK}/CMakeCache.txt cache REGEX "^(PKG_CONFIG_EXECUTABLE|GTest_DIR|GTEST_[A-Z_]+):")
if(cache)
  message(FATAL_ERROR "the library-only build looked for more than it needs:\n${cache}")
endif()

file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
set(expected ${INCLUDEDIR}/quire.h ${INCLUDEDIR}/quire_memory.h
    ${LIBDIR}/cmake/quire/quireConfig.cmake ${LIBDIR}/cmake/quire/quireConfigVersion.cmake
    ${LIBDIR}/cmake/quire/quireTargets-${CONFIG}.cmake ${LIBDIR}/cmake/quire/quireTargets.cmake
    ${LIBDIR}/libquire.a ${LIBDIR}/pkgconfig/quire.pc ${DOCDIR}/LICENSE)
string(TOLOWER "${expected}" expected)
string(TOLOWER "${installed}" installed_lower)
list(SORT expected)
if(NOT installed_lower STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  message(FATAL_ERROR "the library-only install holds:\n  ${installed}")
endif()
