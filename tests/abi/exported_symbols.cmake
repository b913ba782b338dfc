# The dynamic symbols that LIBRARY defines must be exactly the interface of
# libquire: the fourteen QUIRE_ functions and the five functions of the
# movable memory blocks, all of them code. Anything more is a symbol hosts
# could bind to by accident and that later releases could not drop.
#
# The same list holds in every build, sanitized ones included. The version
# script makes everything but these names local; the GCC sanitizers keep
# their runtimes in libasan.so and libubsan.so, which libquire.so only needs.
# Should a toolchain ever link such a runtime into the library itself, its
# symbols would leak into the interface just the same, so the test fails
# there rather than widening the list.
#   -DLIBRARY -DNM
set(expected
  QUIRE_BmiWriteToFile QUIRE_DibWriteToFile QUIRE_DibFromFile QUIRE_BeginMultipageFile
  QUIRE_DibWritePage QUIRE_BmiWritePage QUIRE_EndMultipageFile QUIRE_Version
  QUIRE_SelectPageToRead QUIRE_CountPagesInFile QUIRE_SetAppendFlag QUIRE_GetAppendFlag
  QUIRE_SetLogHandler QUIRE_CountPagesInBuffer
  GlobalAlloc GlobalLock GlobalUnlock GlobalFree GlobalSize)

if(NOT NM)
  message(FATAL_ERROR "no nm found to list the symbols of ${LIBRARY}")
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed (${result}): ${error}")
endif()

# Lines are "address type name"; absolute symbols such as version names may
# come without an address.
set(exported "")
set(not_code "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([0-9a-fA-F]+ )?([A-Za-z]) (.+)$")
    list(APPEND exported ${CMAKE_MATCH_3})
    if(NOT CMAKE_MATCH_2 STREQUAL "T")
      list(APPEND not_code "${CMAKE_MATCH_3} (${CMAKE_MATCH_2})")
    endif()
  elseif(line)
    message(FATAL_ERROR "cannot read this line of ${NM}: '${line}'")
  endif()
endforeach()

set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
set(unexpected ${exported})
list(REMOVE_ITEM unexpected ${expected})
if(missing OR unexpected OR not_code)
  list(JOIN missing "\n  " missing)
  list(JOIN unexpected "\n  " unexpected)
  list(JOIN not_code "\n  " not_code)
  message(FATAL_ERROR "${LIBRARY} exports the wrong set of symbols.\n"
                      "Missing:\n  ${missing}\nUnexpected:\n  ${unexpected}\n"
                      "Expected code, found another type:\n  ${not_code}\n")
endif()
