# The Debian packages as a build farm gets them: `cpack -G DEB` on the build tree, every package
# unpacked into a scratch root with dpkg -x, the consumer hosts built against that root alone and
# the unpacked programs and Python module run from it.
#
# add_package_tests()
#   Adds packages_build (fixture packages_unpacked), packages_<name>_consumer for each library and
#   packages_programs. Call it at the end of the top-level CMakeLists.txt.
#
# Run as a script it is packages_build (STEP=build: BUILD_DIR, OUT, ROOT, PACKAGES) or
# packages_programs (STEP=programs: ROOT, PYTHON, DATA, VIEWER).
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.20)
  function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
    endif()
    set(last_output "${out}" PARENT_SCOPE)
  endfunction()

  if(STEP STREQUAL "build")
    file(REMOVE_RECURSE "${OUT}" "${ROOT}")
    # An install rule without a component lands in none of the packages.
    run("install the files of no component" "${CMAKE_COMMAND}" --install "${BUILD_DIR}"
        --component Unspecified --prefix "${OUT}/unspecified")
    file(GLOB_RECURSE stray RELATIVE "${OUT}/unspecified" "${OUT}/unspecified/*")
    if(stray)
      list(JOIN stray "\n  " stray)
      message(FATAL_ERROR "installed by a rule without COMPONENT, so in no package:\n  ${stray}\n"
                          "Give the install() rule a COMPONENT of cmake/Packaging.cmake.")
    endif()
    run("cpack -G DEB" cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT}")
    string(REPLACE "," ";" PACKAGES "${PACKAGES}")
    set(report "")
    foreach(package IN LISTS PACKAGES)
      file(GLOB deb "${OUT}/${package}_*.deb")
      if(NOT deb)
        message(FATAL_ERROR "cpack made no package ${package} in ${OUT}")
      endif()
      run("dpkg -x ${deb}" dpkg -x "${deb}" "${ROOT}")
      run("dpkg-deb -f ${deb}" dpkg-deb -f "${deb}" Package Version Installed-Size Depends)
      file(SIZE "${deb}" bytes)
      string(REPLACE "\n" "; " fields "${last_output}")
      string(APPEND report "  ${bytes} bytes: ${fields}\n")
      run("dpkg-deb -c ${deb}" dpkg-deb -c "${deb}")
      # A line of its own for every entry; a versioned library file is a regular file ("-rw...").
      set(listing "\n${last_output}")
      set(library_file "\n-[^\n]*\\.so\\.[0-9][^\n]*")
      # What each kind of package holds, and nothing of another kind.
      if(package MATCHES "^lib.*[0-9]$")
        if(NOT listing MATCHES "${library_file}" OR listing MATCHES "include/|\\.so\n|cmake/")
          message(FATAL_ERROR "${package} must hold the versioned library alone:\n${last_output}")
        endif()
      elseif(package MATCHES "-dev$")
        if(NOT listing MATCHES "include/" OR NOT listing MATCHES "Config.cmake"
           OR NOT listing MATCHES "\\.so -> " OR listing MATCHES "${library_file}")
          message(FATAL_ERROR "${package} must hold headers, CMake package and .so link:\n${last_output}")
        endif()
      endif()
    endforeach()
    message(STATUS "packages:\n${report}")
  elseif(STEP STREQUAL "programs")
    # No library path: the programs find the unpacked libraries through their run paths.
    run("orvalign --help" "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH
        "${ROOT}/usr/bin/orvalign" --help)
    if(NOT last_output MATCHES "usage")
      message(FATAL_ERROR "orvalign --help printed:\n${last_output}")
    endif()
    run("orvalign on the sample scans" "${ROOT}/usr/bin/orvalign" --json --point-to-plane
        "${DATA}/scan_source.xyz" "${DATA}/scan_target.xyz")
    if(NOT last_output MATCHES "\"stop\": \"converged\"")
      message(FATAL_ERROR "the unpacked orvalign printed:\n${last_output}")
    endif()
    if(VIEWER)
      run("scenovis-demo --help" "${ROOT}/usr/bin/scenovis-demo" --help)
    endif()
    if(PYTHON)
      # -I: the user's site and PYTHONPATH stay out; the module must be the unpacked one.
      run("import the unpacked module" "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH
          "${PYTHON}" -I -c
          "import sys\nsys.path.insert(0, '${ROOT}/usr/lib/python3/dist-packages')\nimport orvalign\np = orvalign.read_points('${DATA}/scan_source.xyz')\nq = orvalign.read_points('${DATA}/scan_target.xyz')\nr = orvalign.align(p, q)\nprint(orvalign.__file__, orvalign.stop_name(r.stop), len(p))")
      if(NOT last_output MATCHES "^${ROOT}/usr/lib/python3/dist-packages/orvalign.*[a-z-]+ 400")
        message(FATAL_ERROR "the unpacked module printed:\n${last_output}")
      endif()
    endif()
    message(STATUS "the unpacked programs run:\n${last_output}")
  endif()
  return()
endif()

function(add_package_tests)
  find_program(DPKG_DEB dpkg-deb)
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT DPKG_DEB OR NOT DPKG_SHLIBDEPS)
    message(STATUS "dpkg-dev not found: no package tests")
    return()
  endif()
  set(out "${PROJECT_BINARY_DIR}/package-test")
  set(root "${out}/root")
  set(packages "")
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER "${component}" upper)
    list(APPEND packages "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  endforeach()
  list(JOIN packages "," packages)
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  add_test(NAME packages_build
    COMMAND ${CMAKE_COMMAND} -DSTEP=build "-DBUILD_DIR=${PROJECT_BINARY_DIR}" "-DOUT=${out}"
            "-DROOT=${root}" "-DPACKAGES=${packages}" -P "${script}")
  set_tests_properties(packages_build PROPERTIES FIXTURES_SETUP packages_unpacked TIMEOUT 600)

  set(consumers Partfile Orvalign)
  if(TARGET Scenovis)
    list(APPEND consumers Scenovis)
  endif()
  set(Partfile_expect "consumer ok")
  set(Orvalign_expect "consumer ok")
  set(Scenovis_expect "") # it says nothing; its exit status tells
  foreach(package IN LISTS consumers)
    string(TOLOWER "${package}" name)
    add_test(NAME packages_${name}_consumer
      COMMAND ${CMAKE_COMMAND} -DSTEP=run "-DPACKAGE=${package}"
              "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}/${package}/tests/consumer"
              "-DBINARY_DIR=${out}/${name}-consumer" "-DPREFIX=${root}/usr"
              "-DGENERATOR=${CMAKE_GENERATOR}" "-DCXX_COMPILER=${CMAKE_CXX_COMPILER}"
              "-DBUILD_TYPE=${CMAKE_BUILD_TYPE}" "-DEXPECT_OUTPUT=${${package}_expect}"
              -P "${PROJECT_SOURCE_DIR}/cmake/ConsumerTest.cmake")
    set_tests_properties(packages_${name}_consumer PROPERTIES FIXTURES_REQUIRED packages_unpacked
                                                              TIMEOUT 300)
  endforeach()
  if(TARGET Scenovis)
    set_tests_properties(packages_scenovis_consumer PROPERTIES LABELS viewer
                                                               ENVIRONMENT "QT_QPA_PLATFORM=xcb")
  endif()

  if(BUILD_APPS)
    set(python "")
    if(BUILD_PYTHON)
      set(python "${Python3_EXECUTABLE}")
    endif()
    set(viewer OFF)
    if(TARGET scenovis-demo)
      set(viewer ON)
    endif()
    add_test(NAME packages_programs
      COMMAND ${CMAKE_COMMAND} -DSTEP=programs "-DROOT=${root}" "-DPYTHON=${python}"
              "-DDATA=${PROJECT_SOURCE_DIR}/apps/data" "-DVIEWER=${viewer}" -P "${script}")
    set_tests_properties(packages_programs PROPERTIES FIXTURES_REQUIRED packages_unpacked
                                                      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
