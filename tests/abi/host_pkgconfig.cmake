# Builds examples/c_host.c with plain cc and `pkg-config --cflags --libs quire`
# against the installed PREFIX, as a host project without CMake would, and
# runs it with LD_LIBRARY_PATH pointing at the installed library.
#   -DPREFIX -DLIBDIR -DREADELF -DCC -DCFLAGS -DLDFLAGS -DEXAMPLES -DWORK
include(${CMAKE_CURRENT_LIST_DIR}/run_host.cmake)

find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is not installed (apt-get install -y pkg-config); "
                      "this test builds a host the way pkg-config users do")
endif()
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --variable=prefix quire
                RESULT_VARIABLE result OUTPUT_VARIABLE pc_prefix ERROR_VARIABLE pc_prefix
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT pc_prefix STREQUAL PREFIX)
  message(FATAL_ERROR "quire.pc names the prefix '${pc_prefix}', installed into '${PREFIX}'")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -E env CC=${CC} CFLAGS=${CFLAGS}
                        LDFLAGS=${LDFLAGS} sh ${EXAMPLES}/pkgconfig_consumer/build.sh ${WORK}/c_host
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building c_host through pkg-config failed (${result}):\n${output}")
endif()

run_host(${WORK}/c_host ${WORK} LD_LIBRARY_PATH=${PREFIX}/${LIBDIR})
