# Runs the installed programs from a copy of PREFIX in another place, with no library path set:
# they start only when their run path names the libraries relative to themselves.
#   PREFIX: the installed tree; MOVED: where to copy it; PROGRAMS: program names in bin/, comma-separated.
string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
file(REMOVE_RECURSE "${MOVED}")
file(COPY "${PREFIX}/" DESTINATION "${MOVED}")
foreach(program IN LISTS PROGRAMS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${MOVED}/bin/${program}" --help
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT out MATCHES "usage|Usage")
    message(FATAL_ERROR "installed ${program} --help failed (${result}):\n${out}\n${err}")
  endif()
  message(STATUS "${program}: starts from ${MOVED}/bin")
endforeach()
