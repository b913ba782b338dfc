# Nothing of libquire runs when it is loaded or unloaded: no static
# constructor (GCC and clang name them _GLOBAL__sub_I_...) and no destructor
# registered for the end of the process (__cxa_atexit), so loading logs
# nothing and unloading never touches a multipage file left open.
#   -DLIBRARY -DNM
execute_process(COMMAND ${NM} ${LIBRARY} RESULT_VARIABLE result OUTPUT_VARIABLE listing
                ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} ${LIBRARY} failed (${result}): ${error}")
endif()
string(REGEX MATCHALL "[^\n]*(_GLOBAL__sub_I_|__cxa_atexit)[^\n]*" found "${listing}")
if(found)
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "${LIBRARY} runs code at load or unload:\n  ${found}")
endif()
