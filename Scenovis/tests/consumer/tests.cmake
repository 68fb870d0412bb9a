# The package as a host gets it: the tree installed into a scratch prefix, a small host built and
# run against it, the installed programs, and the library's exported symbols.
add_consumer_test(Scenovis SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}"
                  PROPERTIES LABELS viewer RUN_PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb")

if(BUILD_APPS)
  add_test(NAME scenovis_installed_programs
    COMMAND ${CMAKE_COMMAND} -DPREFIX=${scenovis_consumer_prefix}
            -DMOVED=${CMAKE_CURRENT_BINARY_DIR}/consumer-prefix-moved
            -DPROGRAMS=orvalign,scenovis-demo
            -P ${CMAKE_CURRENT_LIST_DIR}/InstalledPrograms.cmake)
  set_tests_properties(scenovis_installed_programs PROPERTIES
    FIXTURES_REQUIRED scenovis_installed LABELS viewer)
endif()

# The Scenovis class and nothing else: its constructor, destructor, methods, signals and virtual
# table.
add_export_check(scenovis_exports
  LIBRARY "${scenovis_consumer_prefix}/${CMAKE_INSTALL_LIBDIR}/libScenovis.so"
  SYMBOLS "Scenovis::Scenovis(QObject*)" "Scenovis::~Scenovis()" "vtable for Scenovis"
          "typeinfo for Scenovis" "typeinfo name for Scenovis"
          "Scenovis::getVtkView()" "Scenovis::lastError() const"
          "Scenovis::setDefaultSurfaceFormat()" "Scenovis::clearVtkView()"
          "Scenovis::openVtkFile(" "Scenovis::setVtkMesh(" "Scenovis::renderPolyline("
          "Scenovis::renderSprayPath(" "Scenovis::renderGrindingSurfacing("
          "Scenovis::renderSprayPainting(" "Scenovis::renderTireMachining("
          "Scenovis::renderContourTrajectory(" "Scenovis::renderZigzagTrajectory("
          "Scenovis::addAxis(" "Scenovis::renderPointCloud(" "Scenovis::resetCamera()"
          "Scenovis::setViewDirection(" "Scenovis::saveScreenshot("
          "Scenovis::lastItem() const" "Scenovis::items() const" "Scenovis::setVisible("
          "Scenovis::remove(" "Scenovis::setColor(" "Scenovis::setOpacity("
          "Scenovis::setPointSize(" "Scenovis::setLineWidth(" "Scenovis::setName("
          "Scenovis::setTriadLength(" "Scenovis::triadLength() const" "Scenovis::bounds("
          "Scenovis::setValues(" "Scenovis::setColourMap("
          # Picking, measuring and sections, and the meta-object behind their signals.
          "Scenovis::pickAt(" "Scenovis::setMeasureMode(" "Scenovis::measureMode() const"
          "Scenovis::setSectionPlane(" "Scenovis::clearSectionPlane()"
          "Scenovis::sectionOutline(" "Scenovis::picked(" "Scenovis::measured("
          # The tool on its path and its signal.
          "Scenovis::setToolPath(" "Scenovis::setToolPosition(" "Scenovis::toolPosition() const"
          "Scenovis::playToolPath(" "Scenovis::pauseToolPath()" "Scenovis::toolPathPlaying() const"
          "Scenovis::setToolMesh(" "Scenovis::clearToolMesh()" "Scenovis::toolPositionChanged("
          # The camera as a value, and the reduced scene while the camera is dragged.
          "Scenovis::camera() const" "Scenovis::setCamera(" "Scenovis::setInteractiveReduction("
          "Scenovis::interactiveReduction() const"
          "Scenovis::staticMetaObject" "Scenovis::metaObject() const" "Scenovis::qt_metacast("
          "Scenovis::qt_metacall("
  PROPERTIES FIXTURES_REQUIRED scenovis_installed LABELS viewer)

# Hosts that use VTK themselves: both orders of finding VTK and the viewer, in C and C++
# projects and in C++-only ones.
foreach(order IN ITEMS vtk-first scenovis-first)
  foreach(languages IN ITEMS "C,CXX" "CXX")
    string(REPLACE "," "_" suffix "${languages}")
    add_consumer_variant(Scenovis NAME scenovis_vtk_host_${order}_${suffix}
      SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../consumer-vtk" EXPECT_OUTPUT "consumer ok"
      CONFIGURE_ARGS "-DORDER=${order}" "-DLANGS=${languages}"
      PROPERTIES LABELS viewer ENVIRONMENT "QT_QPA_PLATFORM=xcb")
  endforeach()
endforeach()
