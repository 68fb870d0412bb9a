# The mesh readers' module, listed once: the viewer's CMakeLists.txt builds it as the object
# library ScenovisReaders, and the fuzz project (a separate clang build) includes this file too.
# The VTK subclasses (vtk*Reader) are the module's face; the parsers and checks behind them are
# plain C++ over VTK's data model.
set(scenovis_reader_dir "${CMAKE_CURRENT_LIST_DIR}")
set(scenovis_reader_sources
  "${scenovis_reader_dir}/vtkBoundedMeshReader.cpp"
  "${scenovis_reader_dir}/vtkOFFReader.cpp"
  "${scenovis_reader_dir}/vtkBoundedSTLReader.cpp"
  "${scenovis_reader_dir}/StlParser.cpp"
  "${scenovis_reader_dir}/vtkBoundedOBJReader.cpp"
  "${scenovis_reader_dir}/ObjPrescan.cpp"
  "${scenovis_reader_dir}/vtkBoundedPLYReader.cpp"
  "${scenovis_reader_dir}/PlyPrecheck.cpp"
  "${scenovis_reader_dir}/BoundedLineReader.cpp"
  "${scenovis_reader_dir}/BulkArray.cpp"
  "${scenovis_reader_dir}/QuietUpdate.cpp"
  "${scenovis_reader_dir}/MeshPolyData.cpp")
# What the module is compiled and linked against: VTK's data model and the two VTK readers that
# the OBJ and PLY readers run after their checks.
set(scenovis_reader_vtk_modules
  VTK::CommonCore VTK::CommonDataModel VTK::CommonExecutionModel VTK::IOGeometry VTK::IOPLY)
