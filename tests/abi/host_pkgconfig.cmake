# Builds examples/c_host.c with plain cc and `pkg-config --cflags --libs quire`
# as a host project without CMake would, and runs it (with LD_LIBRARY_PATH
# pointing at the library when it is the shared one). quire.pc names its
# prefix relative to its own folder, so the host is built against a copy of
# the installed PREFIX moved elsewhere: a quire.pc that still named PREFIX
# would give the old folders.
#   -DPREFIX -DLIBDIR -DINCLUDEDIR -DREADELF -DCC -DCFLAGS -DLDFLAGS -DEXAMPLES -DWORK
include(${CMAKE_CURRENT_LIST_DIR}/run_host.cmake)

find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is not installed (apt-get install -y pkg-config); "
                      "this test builds a host the way pkg-config users do")
endif()

file(REMOVE_RECURSE ${WORK})
set(moved ${WORK}/moved-prefix)
file(COPY ${PREFIX}/ DESTINATION ${moved})
set(PREFIX ${moved})

# pkg-config reports the moved folders, whatever path it spells them by.
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
foreach(query IN ITEMS "prefix|" "includedir|${INCLUDEDIR}" "libdir|${LIBDIR}")
  string(REPLACE "|" ";" query "${query}")
  list(POP_FRONT query variable folder)
  execute_process(COMMAND ${PKG_CONFIG} --variable=${variable} quire
                  RESULT_VARIABLE result OUTPUT_VARIABLE reported ERROR_VARIABLE reported
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(result EQUAL 0 AND IS_DIRECTORY "${reported}")
    file(REAL_PATH "${reported}" reported)
  endif()
  file(REAL_PATH ${PREFIX}/${folder} expected)
  if(NOT result EQUAL 0 OR NOT reported STREQUAL expected)
    message(FATAL_ERROR "quire.pc gives the ${variable} '${reported}', expected '${expected}'")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E env CC=${CC} CFLAGS=${CFLAGS}
                        LDFLAGS=${LDFLAGS} sh ${EXAMPLES}/pkgconfig_consumer/build.sh ${WORK}/c_host
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building c_host through pkg-config failed (${result}):\n${output}")
endif()

installed_library(library)
run_host(${WORK}/c_host ${WORK} ${library} LD_LIBRARY_PATH=${PREFIX}/${LIBDIR})
