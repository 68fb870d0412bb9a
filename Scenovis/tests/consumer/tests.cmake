# The package as a host gets it: the tree installed into a scratch prefix, a small host built and
# run against it, and the library's exported symbols.
set(consumer_prefix "${CMAKE_CURRENT_BINARY_DIR}/consumer-prefix")
set(consumer_library "${consumer_prefix}/${CMAKE_INSTALL_LIBDIR}/libScenovis.so")

add_test(NAME scenovis_consumer_install
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DPREFIX=${consumer_prefix}
          -P ${CMAKE_CURRENT_LIST_DIR}/Install.cmake)
set_tests_properties(scenovis_consumer_install PROPERTIES
  FIXTURES_SETUP scenovis_installed LABELS viewer)

add_test(NAME scenovis_consumer
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}
          -DBINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer-build -DPREFIX=${consumer_prefix}
          -DGENERATOR=${CMAKE_GENERATOR} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
          -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
          -P ${CMAKE_CURRENT_LIST_DIR}/BuildAndRun.cmake)
set_tests_properties(scenovis_consumer PROPERTIES
  FIXTURES_REQUIRED scenovis_installed LABELS viewer ENVIRONMENT "QT_QPA_PLATFORM=xcb")

if(BUILD_APPS)
  add_test(NAME scenovis_installed_programs
    COMMAND ${CMAKE_COMMAND} -DPREFIX=${consumer_prefix}
            -DMOVED=${CMAKE_CURRENT_BINARY_DIR}/consumer-prefix-moved
            -DPROGRAMS=orvalign,scenovis-demo
            -P ${CMAKE_CURRENT_LIST_DIR}/InstalledPrograms.cmake)
  set_tests_properties(scenovis_installed_programs PROPERTIES
    FIXTURES_REQUIRED scenovis_installed LABELS viewer)
endif()

find_program(NM_EXECUTABLE nm)
if(NM_EXECUTABLE)
  add_test(NAME scenovis_exports
    COMMAND ${CMAKE_COMMAND} -DNM=${NM_EXECUTABLE} -DLIBRARY=${consumer_library}
            -P ${CMAKE_CURRENT_LIST_DIR}/CheckExports.cmake)
  set_tests_properties(scenovis_exports PROPERTIES
    FIXTURES_REQUIRED scenovis_installed LABELS viewer)
endif()
