# Runs a c_host program built outside the project and checks, from outside,
# that it uses the library it should and writes a DCX file.
#   run_host(PROGRAM WORK LIBRARY [NAME=VALUE...])
# LIBRARY: the libquire.so.1 the loader must pick, or "static" for a program
# that holds libquire itself and needs no libquire.so at all.
# NAME=VALUE: environment of the run.
function(run_host program work library)
  set(env ${CMAKE_COMMAND} -E env ${ARGN})

  execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE dynamic)
  if(library STREQUAL "static")
    if(dynamic MATCHES "Shared library: \\[libquire")
      message(FATAL_ERROR "${program} should hold libquire.a, yet needs a shared one:\n${dynamic}")
    endif()
  else()
    if(NOT dynamic MATCHES "Shared library: \\[libquire\\.so\\.1\\]")
      message(FATAL_ERROR "${program} does not need libquire.so.1:\n${dynamic}")
    endif()
    # ldd shows which file the loader picks for libquire.so.1.
    find_program(LDD ldd REQUIRED)
    execute_process(COMMAND ${env} ${LDD} ${program} OUTPUT_VARIABLE loaded ERROR_VARIABLE loaded)
    if(NOT loaded MATCHES "libquire\\.so\\.1 => ([^ ]+)")
      message(FATAL_ERROR "the loader finds no libquire.so.1 for ${program}:\n${loaded}")
    endif()
    file(REAL_PATH ${CMAKE_MATCH_1} picked)
    file(REAL_PATH ${library} wanted)
    if(NOT picked STREQUAL wanted)
      message(FATAL_ERROR "${program} loads ${picked}, not ${wanted}:\n${loaded}")
    endif()
  endif()

  set(output_file ${work}/pages.dcx)
  execute_process(COMMAND ${env} ${program} ${output_file}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} failed (${result}):\n${output}${log}")
  endif()
  # The host's log handler received the banner: lines reach a C callback.
  if(NOT log MATCHES "(^|\n)quire: Quire 1\\.13\\.0\\.1\n")
    message(FATAL_ERROR "the log of ${program} lacks the banner:\n${log}")
  endif()
  file(READ ${output_file} id LIMIT 4 HEX)
  if(NOT id STREQUAL "b168de3a")
    message(FATAL_ERROR "${output_file} does not start with the DCX id but with '${id}'")
  endif()
  message(STATUS "${output}")
endfunction()

# The library a host of the installed PREFIX must use: its libquire.so.1, or
# "static" when PREFIX holds libquire.a alone.
function(installed_library variable)
  if(EXISTS ${PREFIX}/${LIBDIR}/libquire.so.1)
    set(${variable} ${PREFIX}/${LIBDIR}/libquire.so.1 PARENT_SCOPE)
  elseif(EXISTS ${PREFIX}/${LIBDIR}/libquire.a)
    set(${variable} static PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${PREFIX}/${LIBDIR} holds neither libquire.so.1 nor libquire.a")
  endif()
endfunction()
