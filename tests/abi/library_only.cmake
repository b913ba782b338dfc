# Builds libquire the way the README's library-only recipe does - the program,
# the tests and the Python package off, so nothing but CMake and a C++20
# compiler is needed - as a static library, and installs it into a fresh
# PREFIX, which must then hold exactly the static library, its headers,
# quire.pc, the CMake package and the licence, and define no name a host
# could clash with.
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

# The names libquire.a gives a host's link: the interface, and the library's
# own in its namespace (quire::, mangled _ZN5quire). Weak and unique symbols
# (the C++ runtime's templates and exception data) merge with the host's own
# copies; a strong symbol of any other name would clash with a host's.
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -g --defined-only ${PREFIX}/${LIBDIR}/libquire.a
                RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} -g --defined-only libquire.a failed (${result}): ${error}")
endif()
set(stray "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9a-fA-F]+ )?([A-Za-z]) (.+)$")
    continue()
  endif()
  set(type ${CMAKE_MATCH_2})
  set(name ${CMAKE_MATCH_3})
  # AddressSanitizer marks each global of the library with one of its own.
  string(REGEX REPLACE "^__odr_asan[._]" "" name "${name}")
  if(NOT type MATCHES "^[uvVwW]$"
     AND NOT name MATCHES "^(QUIRE_[A-Za-z]+|Global(Alloc|Lock|Unlock|Free|Size)|_ZN5quire.*)$")
    list(APPEND stray "${name} (${type})")
  endif()
endforeach()
if(stray)
  list(JOIN stray "\n  " stray)
  message(FATAL_ERROR "libquire.a defines names outside its interface and namespace:\n  ${stray}")
endif()
