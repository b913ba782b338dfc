# Installs the build tree BUILD_DIR into a fresh PREFIX, as a packager would,
# and checks what lands there: the versioned library and its links, the two
# headers, quire.pc, the CMake package and the licence (the source tree's
# LICENSE), and nothing of the internal quire_core library.
# With the program (TOOLS true), also the program, its manual page and its
# bash completion.
#   -DBUILD_DIR -DCONFIG -DPREFIX -DLIBDIR -DINCLUDEDIR -DDOCDIR -DLICENSE -DREADELF -DTOOLS
if(NOT READELF)
  message(FATAL_ERROR "no readelf found to read the installed library")
endif()
# A DESTDIR from the caller's environment would move the tree elsewhere.
unset(ENV{DESTDIR})
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                        --config ${CONFIG}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(errors "")
set(files ${LIBDIR}/libquire.so.1.13.0.1 ${INCLUDEDIR}/quire.h ${INCLUDEDIR}/quire_memory.h
          ${LIBDIR}/pkgconfig/quire.pc ${LIBDIR}/cmake/quire/quireConfig.cmake
          ${LIBDIR}/cmake/quire/quireConfigVersion.cmake ${LIBDIR}/cmake/quire/quireTargets.cmake
          ${DOCDIR}/LICENSE)
if(TOOLS)
  list(APPEND files bin/quire share/man/man1/quire.1 share/bash-completion/completions/quire)
endif()
foreach(file IN LISTS files)
  if(NOT EXISTS ${PREFIX}/${file} OR IS_SYMLINK ${PREFIX}/${file})
    string(APPEND errors "  ${file} is missing or not a file\n")
  endif()
endforeach()

file(SHA256 ${LICENSE} licence)
if(EXISTS ${PREFIX}/${DOCDIR}/LICENSE)
  file(SHA256 ${PREFIX}/${DOCDIR}/LICENSE installed_licence)
  if(NOT installed_licence STREQUAL licence)
    string(APPEND errors "  ${DOCDIR}/LICENSE is not the source tree's LICENSE\n")
  endif()
endif()

# The link that the linker finds and the one that the loader finds.
foreach(link_target IN ITEMS "libquire.so|libquire.so.1" "libquire.so.1|libquire.so.1.13.0.1")
  string(REPLACE "|" ";" link_target ${link_target})
  list(GET link_target 0 link)
  list(GET link_target 1 target)
  set(points_to "")
  if(IS_SYMLINK ${PREFIX}/${LIBDIR}/${link})
    file(READ_SYMLINK ${PREFIX}/${LIBDIR}/${link} points_to)
  endif()
  if(NOT points_to STREQUAL target)
    string(APPEND errors "  ${LIBDIR}/${link} should link to ${target}, links to '${points_to}'\n")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -d ${PREFIX}/${LIBDIR}/libquire.so.1.13.0.1
                RESULT_VARIABLE result OUTPUT_VARIABLE dynamic ERROR_VARIABLE dynamic)
if(NOT result EQUAL 0 OR NOT dynamic MATCHES "Library soname: \\[libquire\\.so\\.1\\]")
  string(APPEND errors "  the library's soname is not libquire.so.1:\n${dynamic}\n")
endif()

# quire_core is linked into libquire.so whole; neither its archive nor its
# name may reach the installed interface, or hosts would need it too.
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
foreach(file IN LISTS installed)
  if(file MATCHES "quire_core")
    string(APPEND errors "  ${file} is installed\n")
  endif()
  if(file MATCHES "\\.(cmake|pc)$")
    file(READ ${PREFIX}/${file} text)
    if(text MATCHES "quire_core")
      string(APPEND errors "  ${file} names quire_core\n")
    endif()
  endif()
endforeach()

if(errors)
  message(FATAL_ERROR "installed tree in ${PREFIX} is wrong:\n${errors}")
endif()
