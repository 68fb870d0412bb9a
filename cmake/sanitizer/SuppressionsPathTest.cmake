# The built-in sanitizer defaults name their suppressions file by a path that may hold spaces,
# commas, colons and quotes: builds a leaking program against such a path and checks that the
# suppression excuses its leak, and that the leak is reported without it.
# Arguments: C_COMPILER, SOURCE_DIR (cmake/sanitizer), BINARY_DIR.
include("${SOURCE_DIR}/SuppressionsOption.cmake")
foreach(odd IN ITEMS "with space" "comma, colon: and 'quote'" "double \"quote\"")
  set(dir "${BINARY_DIR}/${odd}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/lsan.supp" "leak:leakedOnPurpose\n")
  write_lsan_suppressions_header("${dir}/LsanSuppressions.h" "${dir}/lsan.supp")
  execute_process(
    COMMAND "${C_COMPILER}" -fsanitize=address -fno-omit-frame-pointer -g -O0 "-I${dir}"
            "${SOURCE_DIR}/SanitizerDefaults.c" "${SOURCE_DIR}/LeakOnPurpose.c" -o "${dir}/leak"
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${odd}: the leaking program did not build: ${err}")
  endif()
  execute_process(COMMAND "${dir}/leak" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${odd}: the suppression did not apply (exit ${rc}): ${err}")
  endif()
  set(ENV{LSAN_OPTIONS} "suppressions=")
  execute_process(COMMAND "${dir}/leak" RESULT_VARIABLE rc ERROR_VARIABLE err)
  unset(ENV{LSAN_OPTIONS})
  if(rc EQUAL 0 OR NOT err MATCHES "leakedOnPurpose")
    message(FATAL_ERROR "${odd}: without suppressions the leak went unreported (exit ${rc}): ${err}")
  endif()
  file(REMOVE_RECURSE "${dir}")
endforeach()
