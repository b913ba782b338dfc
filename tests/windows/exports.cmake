# quire.dll as the PE loader sees it: its export table holds exactly the
# fourteen QUIRE_ functions under their ordinals 100 to 113 and nothing else
# (no data, no forwarders, none of the MinGW runtime's own functions), and it
# imports from KERNEL32.dll and the C runtime alone. The DLL is of the object
# format FORMAT (pe-i386, pe-x86-64; "pei-" for an image), and so is every
# member of each import library of IMPORT_LIBRARIES.
#   -DDLL -DOBJDUMP -DIMPORT_LIBRARIES -DFORMAT
set(expected
  100 QUIRE_BmiWriteToFile 101 QUIRE_DibWriteToFile 102 QUIRE_DibFromFile
  103 QUIRE_BeginMultipageFile 104 QUIRE_DibWritePage 105 QUIRE_BmiWritePage
  106 QUIRE_EndMultipageFile 107 QUIRE_Version 108 QUIRE_SelectPageToRead
  109 QUIRE_CountPagesInFile 110 QUIRE_SetAppendFlag 111 QUIRE_GetAppendFlag
  112 QUIRE_SetLogHandler 113 QUIRE_CountPagesInBuffer)
# msvcrt.dll is the C runtime MinGW links; the Universal CRT comes as
# ucrtbase.dll or its api-ms-win-crt-* sets.
set(runtime_pattern "^(msvcrt\\.dll|ucrtbase\\.dll|api-ms-win-crt-[a-z0-9-]+\\.dll)$")

execute_process(COMMAND ${OBJDUMP} -p ${DLL}
                RESULT_VARIABLE result OUTPUT_VARIABLE dump ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${result}): ${error}")
endif()

set(errors "")
string(REPLACE "pe-" "pei-" image_format ${FORMAT})
foreach(file IN ITEMS ${DLL} ${IMPORT_LIBRARIES})
  execute_process(COMMAND ${OBJDUMP} -f ${file} RESULT_VARIABLE result OUTPUT_VARIABLE header
                  ERROR_VARIABLE header)
  string(REGEX MATCHALL "file format [^\n]+" formats "${header}")
  set(wanted "file format ${FORMAT}")
  if(file STREQUAL DLL)
    set(wanted "file format ${image_format}")
  endif()
  list(REMOVE_DUPLICATES formats)
  if(NOT result EQUAL 0 OR NOT formats STREQUAL wanted)
    string(APPEND errors "\n  ${file}: '${formats}', expected '${wanted}'")
  endif()
endforeach()
if(NOT dump MATCHES "\nName[ \t]+[0-9a-fA-F]+ quire\\.dll\n")
  string(APPEND errors "\n  the export table does not name quire.dll")
endif()
if(NOT dump MATCHES "\nOrdinal Base[ \t]+([0-9]+)\n" OR NOT CMAKE_MATCH_1 EQUAL 100)
  string(APPEND errors "\n  ordinal base '${CMAKE_MATCH_1}', expected 100")
endif()
foreach(table IN ITEMS "Export Address Table" "\\[Name Pointer/Ordinal\\] Table")
  if(dump MATCHES "\n[ \t]+${table}[ \t]+([0-9a-fA-F]+)\n")
    math(EXPR count "0x${CMAKE_MATCH_1}")
  else()
    set(count "none")
  endif()
  if(NOT count STREQUAL "14")
    string(APPEND errors "\n  ${table}: ${count} entries, expected 14")
  endif()
endforeach()

# Every address is code of the DLL's own ("Export RVA"), none a forwarder.
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\] [0-9a-fA-F]+ [A-Za-z]+ RVA" addresses "${dump}")
foreach(address IN LISTS addresses)
  if(NOT address MATCHES "Export RVA$")
    string(APPEND errors "\n  not an export of code: ${address}")
  endif()
endforeach()

# "[Ordinal/Name Pointer] Table" lines are "[   7] QUIRE_Version", in the
# order of the names; the index counts from the ordinal base.
set(exported "")
if(dump MATCHES "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[^\n]*\n)+)")
  string(REPLACE "\n" ";" lines "${CMAKE_MATCH_1}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]+\\[ *([0-9]+)\\] ([^ \t]+)$")
      math(EXPR ordinal "${CMAKE_MATCH_1} + 100")
      list(APPEND exported "${ordinal} ${CMAKE_MATCH_2}")
    elseif(line)
      string(APPEND errors "\n  unreadable export line '${line}'")
    endif()
  endforeach()
endif()
list(SORT exported)
set(wanted "")
while(expected)
  list(POP_FRONT expected ordinal name)
  list(APPEND wanted "${ordinal} ${name}")
endwhile()
if(NOT exported STREQUAL wanted)
  string(REPLACE ";" "\n    " exported_text "${exported}")
  string(APPEND errors "\n  exports (ordinal name):\n    ${exported_text}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(kernel FALSE)
set(runtime FALSE)
foreach(import IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" name "${import}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  if(lower STREQUAL "kernel32.dll")
    set(kernel TRUE)
  elseif(lower MATCHES "${runtime_pattern}")
    set(runtime TRUE)
  else()
    string(APPEND errors "\n  imports from ${name}")
  endif()
endforeach()
if(NOT kernel OR NOT runtime)
  string(APPEND errors "\n  imports: ${imports}; expected KERNEL32.dll and the C runtime")
endif()

if(errors)
  message(FATAL_ERROR "${DLL}:${errors}")
endif()
list(LENGTH exported count)
message(STATUS "${DLL}: ${count} exports, ordinals 100 to 113; imports: ${imports}")
