# Configures, builds and installs examples/subdirectory_consumer, a project
# that includes Quire, twice: with add_subdirectory and nothing asked of
# Quire, and with FetchContent and BUILD_SHARED_LIBS ON. Each time it checks
# that Quire kept to itself there (no build type or Python interpreter set for
# the project, no program, tests or Python package of its own), that the
# project's install holds its c_host and, for the shared libquire, that
# library alone, and that c_host runs both where it was built and where it was
# installed, against the libquire it should.
#   -DSOURCE_DIR -DEXAMPLES -DWORK -DREADELF -DCC -DCXX -DCFLAGS -DLDFLAGS
#   -DGENERATOR -DMAKE_PROGRAM
include(${CMAKE_CURRENT_LIST_DIR}/run_host.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/configure_build_install.cmake)
unset(ENV{DESTDIR})
unset(ENV{LD_LIBRARY_PATH})
file(REMOVE_RECURSE ${WORK})

# include_host(NAME QUIRE_BINARY_DIR [CONFIGURE ARGUMENT...]): QUIRE_BINARY_DIR
# is where the project builds Quire, relative to its build folder.
function(include_host name quire_binary_dir)
  set(work ${WORK}/${name})
  set(build_dir ${work}/build)
  set(prefix ${work}/prefix)
  configure_build_install("the including project (${name})" ${build_dir} ${prefix} ""
    -S ${EXAMPLES}/subdirectory_consumer -DQUIRE_SOURCE_DIR=${SOURCE_DIR}
    -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_FLAGS=${CFLAGS}
    -DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON ${ARGN})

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
    if(IS_DIRECTORY ${build_dir}/${quire_binary_dir}/${part})
      string(APPEND errors "  Quire configured its ${part} in the including project\n")
    endif()
  endforeach()

  set(built_library ${build_dir}/${quire_binary_dir}/libquire.so.1)
  set(expected ${prefix}/bin/c_host)
  set(installed_library static)
  if(EXISTS ${built_library})
    file(REAL_PATH ${built_library} built_file)
    get_filename_component(built_name ${built_file} NAME)
    set(installed_library ${prefix}/lib/libquire.so.1)
    list(APPEND expected ${prefix}/lib/${built_name} ${installed_library})
  endif()
  file(STRINGS ${build_dir}/install_manifest.txt manifest)
  list(SORT manifest)
  list(SORT expected)
  if(NOT manifest STREQUAL expected)
    string(REPLACE ";" "\n    " manifest "${manifest}")
    string(REPLACE ";" "\n    " expected "${expected}")
    string(APPEND errors "  installed:\n    ${manifest}\n  where this belongs:\n    ${expected}\n")
  endif()
  if(errors)
    message(FATAL_ERROR "Quire included in a project (${name}):\n${errors}")
  endif()

  if(installed_library STREQUAL "static")
    run_host(${build_dir}/c_host ${work} static)
  else()
    run_host(${build_dir}/c_host ${work} ${built_library})
  endif()
  # From the install, with the build tree gone: only what was installed is
  # there to load.
  file(REMOVE_RECURSE ${build_dir})
  run_host(${prefix}/bin/c_host ${work} ${installed_library})
  set(host_kind ${installed_library} PARENT_SCOPE)
endfunction()

# Nothing asked: libquire static, and nothing of Quire's installed.
include_host(subdirectory quire)
if(NOT host_kind STREQUAL "static")
  message(FATAL_ERROR "add_subdirectory with nothing asked built a shared libquire")
endif()
# The project's libraries shared: libquire too, installed with the program,
# which finds it through its install RPATH.
include_host(fetchcontent _deps/quire-build -DQUIRE_FETCH=ON -DBUILD_SHARED_LIBS=ON
             "-DCMAKE_INSTALL_RPATH=\$ORIGIN/../lib")
if(host_kind STREQUAL "static")
  message(FATAL_ERROR "FetchContent with BUILD_SHARED_LIBS ON built a static libquire")
endif()
