# The STEP reader through OpenCASCADE: its parse, transfer and tessellation, fed from the
# library's opener. OpenCASCADE itself is Debian's, uninstrumented: its faults show as crashes,
# hangs or memory the target's limits stop, not as sanitizer reports inside it.
add_executable(step_file_fuzzer StepFileFuzzer.cpp)
target_link_libraries(step_file_fuzzer PRIVATE fuzz_readers)
target_compile_options(step_file_fuzzer PRIVATE ${fuzz_flags} -Wall -Wextra)
target_link_options(step_file_fuzzer PRIVATE ${fuzz_flags})

# Writes the seed models (STEP and IGES) with OpenCASCADE's own writers: corpus/step_file/ holds
# its small ones, and a benchmark can ask it for a finer part.
add_executable(cad_seed_writer CadSeedWriter.cpp)
target_link_libraries(cad_seed_writer PRIVATE project_occt TKPrim TKBO TKBool TKGeomAlgo)
target_compile_options(cad_seed_writer PRIVATE -Wall -Wextra)
