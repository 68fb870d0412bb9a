# The ABI check of the exported libraries: each library's ABI as abidw (abigail-tools) describes
# it, from the types of its public headers, against the baseline committed in abi/.
#
# add_abi_check(<library target> HEADERS <public header dir>... [OBJECTS <target>...])
#   Compiles the objects of the library (OBJECTS, or the library itself) with debug information,
#   which abidw reads the types from, and adds the test abi_<target>: abidiff of the baseline
#   abi/lib<target>.abi against the built library. Additions (functions, methods, classes) pass;
#   any other change fails unless the SONAME was bumped and the baseline renewed (abi/renew).
#   Without abidw the test is not added.
#
# Run as a script: STEP=dump (ABIDW, LIBRARY, OUTPUT, HEADERS) writes the description, the one
# abi/renew writes as the baseline; STEP=check (also ABIDIFF, BASELINE) is the test.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.20)
  function(dump output)
    string(REPLACE "|" ";" dirs "${HEADERS}")
    set(header_args "")
    foreach(dir IN LISTS dirs)
      list(APPEND header_args --headers-dir "${dir}")
    endforeach()
    # No paths, line numbers or build folders: the baseline changes only with the ABI.
    execute_process(COMMAND "${ABIDW}" ${header_args} --drop-private-types --no-show-locs
                            --no-corpus-path --no-comp-dir-path --drop-undefined-syms
                            --suppressions "${CMAKE_CURRENT_LIST_DIR}/../abi/toolchain.suppr"
                            --out-file "${output}" "${LIBRARY}"
                    RESULT_VARIABLE result ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "abidw failed on ${LIBRARY} (${result}): ${err}")
    endif()
  endfunction()
  function(soname_of file var)
    file(STRINGS "${file}" line REGEX "soname='[^']*'" LIMIT_COUNT 1)
    string(REGEX REPLACE ".*soname='([^']*)'.*" "\\1" soname "${line}")
    set(${var} "${soname}" PARENT_SCOPE)
  endfunction()

  if(STEP STREQUAL "dump")
    dump("${OUTPUT}")
    return()
  endif()
  get_filename_component(name "${BASELINE}" NAME)
  if(NOT EXISTS "${BASELINE}")
    message(FATAL_ERROR "no ABI baseline ${BASELINE}: run abi/renew and commit it")
  endif()
  dump("${OUTPUT}")
  soname_of("${BASELINE}" old_soname)
  soname_of("${OUTPUT}" new_soname)
  # Added functions and variables are compatible: they are left out of the report.
  execute_process(COMMAND "${ABIDIFF}" --no-added-syms "${BASELINE}" "${OUTPUT}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE err)
  if(NOT result MATCHES "^[0-9]+$")
    message(FATAL_ERROR "abidiff did not run: ${result} ${err}")
  endif()
  math(EXPR failed "${result} & 3")
  math(EXPR changed "${result} & 12")
  if(failed)
    message(FATAL_ERROR "abidiff failed (${result}): ${err}\n${report}")
  endif()
  if(changed AND old_soname STREQUAL new_soname)
    message(FATAL_ERROR
      "${new_soname} changed its ABI against abi/${name}, which hosts built against it cannot "
      "survive without a rebuild:\n${report}\n"
      "Either keep the ABI (README, \"A stable ABI\": new functions and overloads instead of new "
      "parameters, no new fields in the structs), or bump the major version in the top-level "
      "CMakeLists.txt's project(VERSION) and run abi/renew in the same change.")
  endif()
  if(NOT old_soname STREQUAL new_soname)
    message(FATAL_ERROR "the SONAME is ${new_soname}, the baseline abi/${name} is of "
                        "${old_soname}: run abi/renew and commit the new baseline")
  endif()
  message(STATUS "${new_soname}: the ABI of abi/${name}${report}")
  return()
endif()

set(ABI_BASELINE_DIR "${PROJECT_SOURCE_DIR}/abi")

function(add_abi_check target)
  cmake_parse_arguments(arg "" "" "HEADERS;OBJECTS" ${ARGN})
  find_program(ABIDW_EXECUTABLE abidw)
  find_program(ABIDIFF_EXECUTABLE abidiff)
  if(NOT arg_OBJECTS)
    set(arg_OBJECTS ${target})
  endif()
  foreach(objects IN LISTS arg_OBJECTS)
    target_compile_options(${objects} PRIVATE -g)
  endforeach()
  if(NOT ABIDW_EXECUTABLE OR NOT ABIDIFF_EXECUTABLE)
    message(STATUS "abigail-tools not found: no ABI check of ${target}")
    return()
  endif()
  list(JOIN arg_HEADERS "|" headers)
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  add_test(NAME abi_${target}
    COMMAND ${CMAKE_COMMAND} -DSTEP=check "-DABIDW=${ABIDW_EXECUTABLE}"
            "-DABIDIFF=${ABIDIFF_EXECUTABLE}" "-DLIBRARY=$<TARGET_FILE:${target}>"
            "-DHEADERS=${headers}" "-DBASELINE=${ABI_BASELINE_DIR}/lib${target}.abi"
            "-DOUTPUT=${PROJECT_BINARY_DIR}/abi/lib${target}.abi" -P "${script}")
  # abi/renew writes the baseline with the same command.
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/abi/renew-${target}.cmake" CONTENT
       "execute_process(COMMAND \"${CMAKE_COMMAND}\" -DSTEP=dump \"-DABIDW=${ABIDW_EXECUTABLE}\" \"-DLIBRARY=$<TARGET_FILE:${target}>\" \"-DHEADERS=${headers}\" \"-DOUTPUT=${ABI_BASELINE_DIR}/lib${target}.abi\" -P \"${script}\" COMMAND_ERROR_IS_FATAL ANY)\n")
endfunction()
