# One switch that instruments every target of the tree, libraries, tools and tests alike.
if(ENABLE_SANITIZERS)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)

  # Every program of the instrumented tree carries the runtime's defaults (options and the leak
  # suppressions of cmake/sanitizer/lsan.supp), so a test run by hand reports like one run by
  # scripts/test. ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS still override them.
  include("${CMAKE_CURRENT_LIST_DIR}/sanitizer/SuppressionsOption.cmake")
  write_lsan_suppressions_header("${CMAKE_BINARY_DIR}/sanitizer/LsanSuppressions.h"
                                 "${CMAKE_CURRENT_LIST_DIR}/sanitizer/lsan.supp")
  add_library(sanitizer_defaults OBJECT "${CMAKE_CURRENT_LIST_DIR}/sanitizer/SanitizerDefaults.c")
  target_include_directories(sanitizer_defaults PRIVATE "${CMAKE_BINARY_DIR}/sanitizer")
  # Programs only, and only in this tree: installed packages must not name the object library.
  link_libraries(
    "$<BUILD_INTERFACE:$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:sanitizer_defaults>>")
  # Hosts that the tests build outside this tree (the package consumers) link the same object;
  # scripts/test hands its path to them through LDFLAGS.
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/sanitizer_defaults_object"
       CONTENT "$<TARGET_OBJECTS:sanitizer_defaults>")
  # The built-in option must name the suppressions wherever the tree lies.
  if(BUILD_TESTING)
    add_test(NAME sanitizer_suppressions_path
             COMMAND ${CMAKE_COMMAND} "-DC_COMPILER=${CMAKE_C_COMPILER}"
                     "-DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/sanitizer"
                     "-DBINARY_DIR=${CMAKE_BINARY_DIR}/sanitizer/paths"
                     -P "${CMAKE_CURRENT_LIST_DIR}/sanitizer/SuppressionsPathTest.cmake")
  endif()
endif()

# ThreadSanitizer, in a tree of its own (see ENABLE_TSAN in the top-level CMakeLists.txt). Its
# programs carry their defaults (sanitizer/TsanDefaults.c): a report fails the run at once. No
# race is suppressed.
if(ENABLE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
  add_library(tsan_defaults OBJECT "${CMAKE_CURRENT_LIST_DIR}/sanitizer/TsanDefaults.c")
  link_libraries(
    "$<BUILD_INTERFACE:$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:tsan_defaults>>")
endif()
