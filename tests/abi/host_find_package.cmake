# Configures and builds examples/cmake_consumer, whose CMakeLists.txt finds the
# installed PREFIX with find_package(quire) and links quire::quire, and runs
# the program: through the run path that CMake gives it when PREFIX holds the
# shared library, on its own when PREFIX holds the static one.
#   -DPREFIX -DLIBDIR -DREADELF -DCC -DCFLAGS -DLDFLAGS -DEXAMPLES -DWORK
#   -DGENERATOR -DMAKE_PROGRAM
include(${CMAKE_CURRENT_LIST_DIR}/run_host.cmake)

file(REMOVE_RECURSE ${WORK})
set(configure_args -S ${EXAMPLES}/cmake_consumer -B ${WORK} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=${CC}
    -DCMAKE_C_FLAGS=${CFLAGS} -DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${configure_args}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the find_package host failed (${result}):\n${output}")
endif()
file(STRINGS ${WORK}/CMakeCache.txt quire_dir REGEX "^quire_DIR:")
if(NOT quire_dir STREQUAL "quire_DIR:PATH=${PREFIX}/${LIBDIR}/cmake/quire")
  message(FATAL_ERROR "find_package(quire) found '${quire_dir}', not the installed package")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --config Release
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the find_package host failed (${result}):\n${output}")
endif()

# Multi-configuration generators put the program one directory deeper.
set(program ${WORK}/c_host)
if(NOT EXISTS ${program})
  set(program ${WORK}/Release/c_host)
endif()
installed_library(library)
run_host(${program} ${WORK} ${library})
