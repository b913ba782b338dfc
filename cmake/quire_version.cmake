# The version stands in include/quire.h alone; the project, the library's file
# names, quire.pc, the CMake package and the Python package take it from
# there. Sets QUIRE_VERSION ("1.13.0.1") and QUIRE_VERSION_STRING, and stops
# when the header's parts and its string disagree.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/quire.h quire_version_lines
     REGEX "^#define QUIRE_VERSION_[A-Z]+ ")
set(QUIRE_VERSION "")
foreach(part IN ITEMS MAJOR MINOR PATCH TWEAK)
  if(NOT quire_version_lines MATCHES "#define QUIRE_VERSION_${part} ([0-9]+)")
    message(FATAL_ERROR "include/quire.h defines no QUIRE_VERSION_${part}")
  endif()
  list(APPEND QUIRE_VERSION ${CMAKE_MATCH_1})
endforeach()
list(JOIN QUIRE_VERSION "." QUIRE_VERSION)
if(NOT quire_version_lines MATCHES "#define QUIRE_VERSION_STRING \"([^\"]*)\"")
  message(FATAL_ERROR "include/quire.h defines no QUIRE_VERSION_STRING")
endif()
set(QUIRE_VERSION_STRING ${CMAKE_MATCH_1})
if(NOT QUIRE_VERSION_STRING STREQUAL QUIRE_VERSION)
  message(FATAL_ERROR "include/quire.h: QUIRE_VERSION_STRING \"${QUIRE_VERSION_STRING}\" "
                      "is not its parts ${QUIRE_VERSION}")
endif()
unset(quire_version_lines)
