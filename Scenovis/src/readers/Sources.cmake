# The mesh readers' module, listed once: the viewer's CMakeLists.txt builds it as the object
# library ScenovisReaders. The VTK subclasses (vtk*Reader) are VTK's face of the file library's
# readers, MeshPolyData hands that library's arrays to VTK, and HeapThresholds
# tells malloc the sizes of the arrays that were never freed.
set(scenovis_reader_dir "${CMAKE_CURRENT_LIST_DIR}")
set(scenovis_reader_sources
  "${scenovis_reader_dir}/vtkBoundedMeshReader.cpp"
  "${scenovis_reader_dir}/vtkOFFReader.cpp"
  "${scenovis_reader_dir}/vtkBoundedSTLReader.cpp"
  "${scenovis_reader_dir}/BulkArray.cpp"
  "${scenovis_reader_dir}/HeapThresholds.cpp"
  "${scenovis_reader_dir}/MeshPolyData.cpp")
# What the module is compiled and linked against: VTK's data model.
set(scenovis_reader_vtk_modules VTK::CommonCore VTK::CommonDataModel VTK::CommonExecutionModel)
