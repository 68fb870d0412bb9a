# The export check of a shared library: the library exports its API and nothing else, no internal
# class, no helper, no inline code of the libraries it builds on.
#
# add_export_check(<test> LIBRARY <path> SYMBOLS <symbol>... [PROPERTIES <test properties>...])
#   Adds the test <test>, which lists the dynamic symbols that the library at <path> defines
#   (nm -DC --defined-only) and fails on any symbol not in SYMBOLS and on any entry of SYMBOLS
#   that the library does not export. An entry is a demangled name as nm prints it; one ending in
#   "(" stands for that function with any parameters, every overload included. The linker's own
#   section markers are no export. Without nm the test is not added.
#
# Run as a script (cmake -DNM=... -DLIBRARY=... -DSYMBOLS=<file> -P ExportCheck.cmake) it is the
# test itself, SYMBOLS then naming the file of entries, one a line.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.20)
  execute_process(COMMAND "${NM}" -DC --defined-only "${LIBRARY}"
                  OUTPUT_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
  file(STRINGS "${SYMBOLS}" entries)
  string(REPLACE "\n" ";" lines "${output}")
  set(others "")
  set(matched "")
  foreach(line IN LISTS lines)
    # Address, type, name.
    if(NOT line MATCHES "^[0-9a-f]+ [A-Za-z] (.*)$")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "^(_edata|_end|__bss_start|_init|_fini)$")
      continue()
    endif()
    set(known FALSE)
    foreach(entry IN LISTS entries)
      string(LENGTH "${entry}" length)
      string(SUBSTRING "${name}" 0 ${length} head)
      if(name STREQUAL entry OR (entry MATCHES "\\($" AND head STREQUAL entry))
        set(known TRUE)
        list(APPEND matched "${entry}")
      endif()
    endforeach()
    if(NOT known)
      string(APPEND others "  ${name}\n")
    endif()
  endforeach()
  if(others)
    message(FATAL_ERROR "${LIBRARY} exports besides its API:\n${others}")
  endif()
  set(missing "")
  foreach(entry IN LISTS entries)
    if(NOT entry IN_LIST matched)
      string(APPEND missing "  ${entry}\n")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "${LIBRARY} does not export:\n${missing}")
  endif()
  list(LENGTH entries count)
  message(STATUS "${LIBRARY}: exports its ${count} entries and nothing else")
  return()
endif()

function(add_export_check test)
  cmake_parse_arguments(arg "" "LIBRARY" "SYMBOLS;PROPERTIES" ${ARGN})
  find_program(NM_EXECUTABLE nm)
  if(NOT NM_EXECUTABLE)
    message(STATUS "nm not found: no export check ${test}")
    return()
  endif()
  set(entries_file "${CMAKE_CURRENT_BINARY_DIR}/${test}.symbols")
  string(REPLACE ";" "\n" entries "${arg_SYMBOLS}")
  file(WRITE "${entries_file}" "${entries}\n")
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} "-DNM=${NM_EXECUTABLE}" "-DLIBRARY=${arg_LIBRARY}"
            "-DSYMBOLS=${entries_file}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  if(arg_PROPERTIES)
    set_tests_properties(${test} PROPERTIES ${arg_PROPERTIES})
  endif()
endfunction()
