# One switch that instruments every target of the tree, libraries, tools and tests alike.
if(ENABLE_SANITIZERS)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)

  # Every program of the instrumented tree carries the runtime's defaults (options and the leak
  # suppressions of cmake/sanitizer/lsan.supp), so a test run by hand reports like one run by
  # scripts/test. ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS still override them.
  add_library(sanitizer_defaults OBJECT "${CMAKE_CURRENT_LIST_DIR}/sanitizer/SanitizerDefaults.c")
  target_compile_definitions(sanitizer_defaults PRIVATE
    LSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/sanitizer/lsan.supp")
  # Programs only, and only in this tree: installed packages must not name the object library.
  link_libraries(
    "$<BUILD_INTERFACE:$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:sanitizer_defaults>>")
  # Hosts that the tests build outside this tree (the package consumers) link the same object;
  # scripts/test hands its path to them through LDFLAGS.
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/sanitizer_defaults_object"
       CONTENT "$<TARGET_OBJECTS:sanitizer_defaults>")
endif()
