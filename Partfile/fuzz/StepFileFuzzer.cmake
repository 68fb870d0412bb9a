# STEP through the library's real path: readStepMesh hands each input to the CAD reader process,
# whose OpenCASCADE crashes, hangs and leaks end there as clean errors, so that this target finds
# faults of the library's own side (the spawn, the answer's parser, the reaping). OpenCASCADE is
# Debian's, uninstrumented; the reader process is built here uninstrumented too, for speed, and
# because AddressSanitizer would turn OpenCASCADE's crashes into exit statuses alike to its
# reports on the reader's own code. That code is fuzzed in process by step_file_in_process.

# The reader process, from the library's sources and its own; fuzz_readers finds it here.
file(GLOB cad_reader_library_sources CONFIGURE_DEPENDS "${partfile_src}/*.cpp")
file(GLOB cad_reader_sources CONFIGURE_DEPENDS "${partfile_dir}/cadreader/*.cpp")
add_executable(partfile-cad-reader ${cad_reader_sources} ${cad_reader_library_sources})
target_include_directories(partfile-cad-reader
  PRIVATE "${partfile_src}" "${partfile_include}" "${partfile_dir}/cadreader"
          "${CMAKE_CURRENT_BINARY_DIR}/include")
target_link_libraries(partfile-cad-reader PRIVATE project_occt Threads::Threads)
target_compile_options(partfile-cad-reader PRIVATE -O2 -g -Wall -Wextra)

add_reader_fuzzer(step_file_fuzzer StepFileFuzzer.cpp)

# OpenCASCADE in the fuzzer's own process, the reader process's code instrumented: run by hand
# (its name is no *_fuzzer, scripts/fuzz leaves it), as StepFileInProcess.cpp says. A crash of
# OpenCASCADE's stops it; its leaks are OpenCASCADE's own (step_file_in_process.options).
add_reader_fuzzer(step_file_in_process StepFileInProcess.cpp
  "${partfile_dir}/cadreader/OcctCadReader.cpp" "${partfile_dir}/cadreader/CadMeshing.cpp"
  "${partfile_dir}/cadreader/CadProgress.cpp")
target_include_directories(step_file_in_process PRIVATE "${partfile_dir}/cadreader")
target_link_libraries(step_file_in_process PRIVATE project_occt)
set_target_properties(step_file_in_process PROPERTIES EXCLUDE_FROM_ALL ON)

# Writes the seed models (STEP and IGES) with OpenCASCADE's own writers: corpus/step_file/ holds
# its small ones, and a benchmark can ask it for a finer part.
add_executable(cad_seed_writer CadSeedWriter.cpp)
target_link_libraries(cad_seed_writer PRIVATE project_occt TKPrim TKBO TKBool TKGeomAlgo)
target_compile_options(cad_seed_writer PRIVATE -Wall -Wextra)
