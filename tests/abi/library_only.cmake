# Builds libquire the way the README's library-only recipe does - the program,
# the tests and the Python package off, so nothing but CMake and a C++20
# compiler is needed - as a static library, and installs it into a fresh
# PREFIX, which must then hold exactly the static library, its headers,
# quire.pc and the CMake package.
#   -DSOURCE_DIR -DWORK -DPREFIX -DLIBDIR -DINCLUDEDIR -DCONFIG -DGENERATOR
#   -DMAKE_PROGRAM -DCC -DCXX -DSANITIZE
unset(ENV{DESTDIR})
file(REMOVE_RECURSE ${WORK} ${PREFIX})
set(configure_args -S ${SOURCE_DIR} -B ${WORK} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${CONFIG}
    -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} -DQUIRE_SANITIZE=${SANITIZE}
    -DBUILD_SHARED_LIBS=OFF -DQUIRE_BUILD_TOOLS=OFF -DQUIRE_BUILD_TESTS=OFF -DQUIRE_PYTHON=OFF
    -DQUIRE_WERROR=ON)
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
foreach(step IN ITEMS configure build install)
  if(step STREQUAL "configure")
    set(command ${CMAKE_COMMAND} ${configure_args})
  elseif(step STREQUAL "build")
    set(command ${CMAKE_COMMAND} --build ${WORK} --config ${CONFIG} -j 3)
  else()
    set(command ${CMAKE_COMMAND} --install ${WORK} --config ${CONFIG} --prefix ${PREFIX})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the library-only ${step} failed (${result}):\n${output}")
  endif()
endforeach()

file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
set(expected ${INCLUDEDIR}/quire.h ${INCLUDEDIR}/quire_memory.h
    ${LIBDIR}/cmake/quire/quireConfig.cmake ${LIBDIR}/cmake/quire/quireConfigVersion.cmake
    ${LIBDIR}/cmake/quire/quireTargets-${CONFIG}.cmake ${LIBDIR}/cmake/quire/quireTargets.cmake
    ${LIBDIR}/libquire.a ${LIBDIR}/pkgconfig/quire.pc)
string(TOLOWER "${expected}" expected)
string(TOLOWER "${installed}" installed_lower)
list(SORT expected)
if(NOT installed_lower STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  message(FATAL_ERROR "the library-only install holds:\n  ${installed}")
endif()
