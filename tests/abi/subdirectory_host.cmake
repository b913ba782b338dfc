# Configures, builds and installs examples/subdirectory_consumer, a project
# that includes Quire with add_subdirectory, and checks that Quire kept to
# itself there: no build type or Python interpreter set for the project, no
# program, tests or Python package of its own, nothing of it installed; then
# runs the project's c_host against the libquire built with it.
#   -DSOURCE_DIR -DEXAMPLES -DWORK -DREADELF -DCC -DCXX -DCFLAGS -DLDFLAGS
#   -DGENERATOR -DMAKE_PROGRAM
include(${CMAKE_CURRENT_LIST_DIR}/run_host.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/configure_build_install.cmake)
unset(ENV{DESTDIR})
file(REMOVE_RECURSE ${WORK})
set(build_dir ${WORK}/build)
configure_build_install("the including project" ${build_dir} ${WORK}/prefix ""
  -S ${EXAMPLES}/subdirectory_consumer -DQUIRE_SOURCE_DIR=${SOURCE_DIR}
  -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_FLAGS=${CFLAGS}
  -DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)

set(errors "")
file(STRINGS ${build_dir}/CMakeCache.txt cache)
foreach(entry IN LISTS cache)
  if(entry MATCHES "^Python3_EXECUTABLE:")
    string(APPEND errors "  the cache holds ${entry}\n")
  endif()
endforeach()
# The project set no build type, so nothing is compiled as a release (with
# NDEBUG), Quire's sources included.
file(READ ${build_dir}/compile_commands.json commands)
if(commands MATCHES "[^\n]*-DNDEBUG[^\n]*")
  string(APPEND errors "  compiled with a build type of Quire's choosing: ${CMAKE_MATCH_0}\n")
endif()
foreach(part IN ITEMS tools tests python fuzz bench)
  if(IS_DIRECTORY ${build_dir}/quire/${part})
    string(APPEND errors "  Quire configured its ${part} in the including project\n")
  endif()
endforeach()
file(STRINGS ${build_dir}/install_manifest.txt manifest)
if(NOT manifest STREQUAL "${WORK}/prefix/bin/c_host")
  string(REPLACE ";" "\n    " manifest "${manifest}")
  string(APPEND errors "  installed, where only bin/c_host belongs:\n    ${manifest}\n")
endif()
if(errors)
  message(FATAL_ERROR "Quire included with add_subdirectory:\n${errors}")
endif()

run_host(${build_dir}/c_host ${WORK} ${build_dir}/quire/libquire.so.1)
