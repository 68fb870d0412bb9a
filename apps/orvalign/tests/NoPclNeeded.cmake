# Fails when the tool itself needs one of PCL's libraries: it reads its point files through the
# file library, and reaches PCL only through Orvalign. Run with -DREADELF=... -DTOOL=...
execute_process(COMMAND "${READELF}" -d "${TOOL}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${TOOL} failed (${rc})")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(NOT needed MATCHES "libOrvalign")
  message(FATAL_ERROR "no NEEDED entries read from ${TOOL}:\n${dynamic}")
endif()
if(needed MATCHES "libpcl_")
  message(FATAL_ERROR "the tool links PCL directly:\n${needed}")
endif()
