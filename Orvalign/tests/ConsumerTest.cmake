# Installs the build tree into a fresh prefix, then configures, builds and runs the consumer
# project against that prefix alone.
#   BUILD_DIR: the build tree to install; CONSUMER_DIR: consumer sources; WORK_DIR: scratch.
set(prefix "${WORK_DIR}/prefix")
set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
run("configure consumer" "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${build}"
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
# The package must come from the prefix, not from the build tree or the system.
file(STRINGS "${build}/CMakeCache.txt" found REGEX "^Orvalign_DIR:")
if(NOT found MATCHES "${prefix}/")
  message(FATAL_ERROR "Orvalign was not found in the install prefix: ${found}")
endif()
run("build consumer" "${CMAKE_COMMAND}" --build "${build}")
run("run consumer" "${build}/app")
if(NOT last_output MATCHES "consumer ok")
  message(FATAL_ERROR "consumer printed: ${last_output}")
endif()
