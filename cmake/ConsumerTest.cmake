# The package consumer test: the build tree installed into a scratch prefix, then a small host
# project configured, built and run against that prefix alone, as a user of the package would.
#
# add_consumer_test(<Package> SOURCE_DIR <host project> [EXPECT_OUTPUT <regex>]
#                   [PROPERTIES <properties of every test>...]
#                   [RUN_PROPERTIES <properties of the build-and-run test only>...])
#   Adds <package>_consumer_install (fixture <package>_installed) and <package>_consumer, <package>
#   being <Package> in lower case. The second fails when the host does not configure, build or
#   exit 0, when its output does not match EXPECT_OUTPUT, or when find_package(<Package>) took
#   the package from anywhere but the prefix (the build tree, the package registry, the system).
#   The host's executable is named app. Sets <package>_consumer_prefix in the caller's scope, for
#   further tests on the installed tree (they require the fixture <package>_installed).
#
# Run as a script it is one of the two tests: STEP=install (BUILD_DIR, PREFIX) or STEP=run
# (PACKAGE, SOURCE_DIR, BINARY_DIR, PREFIX, GENERATOR, CXX_COMPILER, BUILD_TYPE, EXPECT_OUTPUT).
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.20)
  function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
    endif()
    message(STATUS "${what}: ok")
    set(last_output "${out}" PARENT_SCOPE)
  endfunction()

  if(STEP STREQUAL "install")
    file(REMOVE_RECURSE "${PREFIX}")
    run("install into ${PREFIX}" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}")
  elseif(STEP STREQUAL "run")
    file(REMOVE_RECURSE "${BINARY_DIR}")
    # CONFIGURE_ARGS: the host's own -D settings, separated by '|' (a value may hold a ';').
    string(REPLACE "|" ";" host_args "${CONFIGURE_ARGS}")
    run("configure the host" "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}"
        -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
        "-DCMAKE_PREFIX_PATH=${PREFIX}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF ${host_args})
    file(STRINGS "${BINARY_DIR}/CMakeCache.txt" found REGEX "^${PACKAGE}_DIR:")
    string(FIND "${found}" "=${PREFIX}/" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${PACKAGE} was not found in the install prefix ${PREFIX}: ${found}")
    endif()
    run("build the host" "${CMAKE_COMMAND}" --build "${BINARY_DIR}")
    run("run the host" "${BINARY_DIR}/app")
    if(EXPECT_OUTPUT AND NOT last_output MATCHES "${EXPECT_OUTPUT}")
      message(FATAL_ERROR "the host printed:\n${last_output}")
    endif()
  else()
    message(FATAL_ERROR "STEP must be install or run, not '${STEP}'")
  endif()
  return()
endif()

function(add_consumer_test package)
  cmake_parse_arguments(arg "" "SOURCE_DIR;EXPECT_OUTPUT" "PROPERTIES;RUN_PROPERTIES" ${ARGN})
  string(TOLOWER "${package}" name)
  set(prefix "${CMAKE_CURRENT_BINARY_DIR}/${name}-consumer-prefix")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")

  add_test(NAME ${name}_consumer_install
    COMMAND ${CMAKE_COMMAND} -DSTEP=install "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
            "-DPREFIX=${prefix}" -P "${script}")
  set_tests_properties(${name}_consumer_install PROPERTIES FIXTURES_SETUP ${name}_installed
                                                          ${arg_PROPERTIES})

  add_test(NAME ${name}_consumer
    COMMAND ${CMAKE_COMMAND} -DSTEP=run "-DPACKAGE=${package}" "-DSOURCE_DIR=${arg_SOURCE_DIR}"
            "-DBINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}-consumer-build" "-DPREFIX=${prefix}"
            "-DGENERATOR=${CMAKE_GENERATOR}" "-DCXX_COMPILER=${CMAKE_CXX_COMPILER}"
            "-DBUILD_TYPE=${CMAKE_BUILD_TYPE}" "-DEXPECT_OUTPUT=${arg_EXPECT_OUTPUT}"
            -P "${script}")
  set_tests_properties(${name}_consumer PROPERTIES FIXTURES_REQUIRED ${name}_installed TIMEOUT 300
                                                  ${arg_PROPERTIES} ${arg_RUN_PROPERTIES})
  set(${name}_consumer_prefix "${prefix}" PARENT_SCOPE)
endfunction()

# add_consumer_variant(<Package> NAME <test> SOURCE_DIR <host project> [EXPECT_OUTPUT <regex>]
#                      [CONFIGURE_ARGS <-Dname=value>...] [PROPERTIES <properties>...])
#   Adds the test <test>: another host built and run against the prefix that
#   add_consumer_test(<Package>) installs (it must come first), configured with CONFIGURE_ARGS.
function(add_consumer_variant package)
  cmake_parse_arguments(arg "" "NAME;SOURCE_DIR;EXPECT_OUTPUT" "CONFIGURE_ARGS;PROPERTIES" ${ARGN})
  string(TOLOWER "${package}" name)
  list(JOIN arg_CONFIGURE_ARGS "|" host_args)
  add_test(NAME ${arg_NAME}
    COMMAND ${CMAKE_COMMAND} -DSTEP=run "-DPACKAGE=${package}" "-DSOURCE_DIR=${arg_SOURCE_DIR}"
            "-DBINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}-build"
            "-DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/${name}-consumer-prefix"
            "-DGENERATOR=${CMAKE_GENERATOR}" "-DCXX_COMPILER=${CMAKE_CXX_COMPILER}"
            "-DBUILD_TYPE=${CMAKE_BUILD_TYPE}" "-DEXPECT_OUTPUT=${arg_EXPECT_OUTPUT}"
            "-DCONFIGURE_ARGS=${host_args}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  set_tests_properties(${arg_NAME} PROPERTIES FIXTURES_REQUIRED ${name}_installed TIMEOUT 300
                                              ${arg_PROPERTIES})
endfunction()
