# Debian packages of the tree, one per install component, made by `cpack -G DEB` (scripts/package):
#   lib<name><soversion>   the shared library (runtime)         components <name>_runtime
#   lib<name>-dev          headers, CMake package, the .so link components <name>_dev
#   orvalign-tools         orvalign and scenovis-demo           component  tools
#   python3-orvalign       the Python module                    component  python
# The dependencies on other packages come from dpkg-shlibdeps; those between our own packages
# from the component dependencies, at the exact version.
set(CPACK_PACKAGE_NAME "orvalign")
set(CPACK_PACKAGE_VENDOR "Orvalign and Scenovis developers")
set(CPACK_PACKAGE_CONTACT "Orvalign and Scenovis developers <orvalign@localhost>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Registration, deviation and viewing of scanned parts")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
# dpkg-shlibdeps finds our own libraries in the build tree; their packages come from the
# component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${PROJECT_BINARY_DIR}/Partfile" "${PROJECT_BINARY_DIR}/Orvalign" "${PROJECT_BINARY_DIR}/Scenovis")

set(soversion "${PROJECT_VERSION_MAJOR}")
set(project_packages "")

# project_package(<component> <package> <section> <summary> [DEPENDS <component>...]
#                 [EXTRA_DEPENDS <Debian dependency>...])
macro(project_package component package section summary)
  cmake_parse_arguments(pkg "" "" "DEPENDS;EXTRA_DEPENDS" ${ARGN})
  string(TOUPPER "${component}" upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME "${package}")
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION "${section}")
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${summary}")
  set(CPACK_COMPONENT_${upper}_DEPENDS ${pkg_DEPENDS})
  if(pkg_EXTRA_DEPENDS)
    list(JOIN pkg_EXTRA_DEPENDS ", " CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS)
  endif()
  list(APPEND project_packages "${component}")
endmacro()

project_package(partfile_runtime libpartfile${soversion} libs
  "Partfile: reading scans and meshes (PCD, PLY, XYZ, OFF, STL, OBJ, STEP, IGES)")
project_package(partfile_dev libpartfile-dev libdevel
  "Partfile: headers and CMake package" DEPENDS partfile_runtime)
project_package(orvalign_runtime liborvalign${soversion} libs
  "Orvalign: rigid registration and deviation of scans" DEPENDS partfile_runtime)
project_package(orvalign_dev liborvalign-dev libdevel
  "Orvalign: headers and CMake package" DEPENDS orvalign_runtime)
if(TARGET Scenovis)
  project_package(scenovis_runtime libscenovis${soversion} libs
    "Scenovis: a Qt 5 widget with a VTK 9 view of parts, paths and scans"
    DEPENDS partfile_runtime)
  # The headers need Qt's and Eigen's; the CMake package finds VTK's (its targets).
  project_package(scenovis_dev libscenovis-dev libdevel
    "Scenovis: headers and CMake package" DEPENDS scenovis_runtime
    EXTRA_DEPENDS qtbase5-dev libeigen3-dev libvtk9-dev libvtk9-qt-dev)
endif()
if(BUILD_APPS)
  set(tools_libraries partfile_runtime orvalign_runtime)
  if(TARGET Scenovis)
    list(APPEND tools_libraries scenovis_runtime)
  endif()
  project_package(tools orvalign-tools science
    "orvalign, the command-line registration, and scenovis-demo" DEPENDS ${tools_libraries})
endif()
if(BUILD_PYTHON)
  # The module is built for one Python minor version.
  math(EXPR python_next "${Python3_VERSION_MINOR} + 1")
  project_package(python python3-orvalign python
    "Python module orvalign: registration, deviation and the Partfile readers"
    DEPENDS partfile_runtime orvalign_runtime
    EXTRA_DEPENDS "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})"
                  "python3 (<< ${Python3_VERSION_MAJOR}.${python_next})" python3-numpy)
endif()
set(CPACK_COMPONENTS_ALL ${project_packages})

include(CPack)
