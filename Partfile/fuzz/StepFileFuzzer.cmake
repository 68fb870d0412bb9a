# The STEP reader through OpenCASCADE: its parse, transfer and tessellation, fed from the
# library's opener. OpenCASCADE itself is Debian's, uninstrumented: its faults show as crashes,
# hangs or memory the target's limits stop, not as sanitizer reports inside it.
include(Dependencies)
project_find_occt()

# The readers' public header includes the export header the shared library generates.
set(cad_fuzz_include "${CMAKE_CURRENT_BINARY_DIR}/cad_include")
file(WRITE "${cad_fuzz_include}/Partfile/PartfileExport.h"
     "#pragma once\n#define PARTFILE_EXPORT\n")

# The other readers' code (the opener, the message builder, the reference check) comes from
# fuzz_readers, which leaves the CAD sources to this target.
set(cad_reader_sources
    "${partfile_src}/CadFile.cpp" "${partfile_src}/CadMeshing.cpp" "${partfile_src}/CadProgress.cpp")

add_executable(step_file_fuzzer StepFileFuzzer.cpp ${cad_reader_sources})
target_include_directories(step_file_fuzzer PRIVATE "${partfile_src}" "${partfile_include}"
                                                    "${cad_fuzz_include}")
target_link_libraries(step_file_fuzzer PRIVATE fuzz_readers project_occt)
target_compile_options(step_file_fuzzer PRIVATE ${fuzz_flags} -Wall -Wextra)
target_link_options(step_file_fuzzer PRIVATE ${fuzz_flags})

# Writes the seed models (STEP and IGES) with OpenCASCADE's own writers: corpus/step_file/ holds
# its small ones, and a benchmark can ask it for a finer part.
add_executable(cad_seed_writer CadSeedWriter.cpp)
target_link_libraries(cad_seed_writer PRIVATE project_occt TKPrim TKBO TKBool TKGeomAlgo)
target_compile_options(cad_seed_writer PRIVATE -Wall -Wextra)
