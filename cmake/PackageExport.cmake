include(CMakePackageConfigHelpers)

# Installs a library target with its public headers and a relocatable CMake package
# <name>Config.cmake + version file + exported targets in the namespace <name>::. The shared
# library goes into the install component <name>_runtime (lower case), the rest, the unversioned
# .so link included, into <name>_dev: the Debian packages of cmake/Packaging.cmake.
function(install_library_package name)
  string(TOLOWER "${name}" component)
  set(config_dir "${CMAKE_INSTALL_LIBDIR}/cmake/${name}")
  install(TARGETS ${name} ${ARGN} EXPORT ${name}Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}_runtime
                  NAMELINK_COMPONENT ${component}_dev
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}_dev
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component}_runtime
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION "${config_dir}"
          COMPONENT ${component}_dev)
  configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/${name}Config.cmake.in"
    "${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake" INSTALL_DESTINATION "${config_dir}")
  write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake"
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake"
                "${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake"
          DESTINATION "${config_dir}" COMPONENT ${component}_dev)
endfunction()
