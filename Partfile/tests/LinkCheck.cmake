# The installed library loads no OpenCASCADE (its CAD reader process does), and the reader is
# installed where the library looks for it. Run as a script: cmake -DLIBRARY=... -DREADER=...
# -P LinkCheck.cmake.
execute_process(COMMAND ldd "${LIBRARY}" OUTPUT_VARIABLE loaded RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${LIBRARY}")
endif()
if(loaded MATCHES "libTK[A-Za-z]+[.]so")
  message(FATAL_ERROR "${LIBRARY} loads OpenCASCADE:\n${loaded}")
endif()
if(NOT EXISTS "${READER}")
  message(FATAL_ERROR "the CAD reader is not installed at ${READER}")
endif()
execute_process(COMMAND ldd "${READER}" OUTPUT_VARIABLE reader_loaded)
if(NOT reader_loaded MATCHES "libTKSTEP")
  message(FATAL_ERROR "${READER} does not load OpenCASCADE's STEP translator:\n${reader_loaded}")
endif()
message(STATUS "${LIBRARY} loads no OpenCASCADE; its reader ${READER} does")
