# find_package of the libraries the tree builds on, in one place for the main build and the
# standalone fuzz projects, so that every project asks for the same versions. Macros, not
# functions: the packages' result variables (PCL_*_LIBRARY, VTK_*) land in the caller's scope.
# Named project_find_*: PCL's config defines find_eigen, find_boost and others of its own.

# PCL with the given components (common, kdtree, search, registration, features, io).
macro(project_find_pcl)
  find_package(PCL 1.13 REQUIRED COMPONENTS ${ARGN})
endmacro()

# VTK with the given components. Debian's VTK config refers to VTK::mpi unconditionally, so MPI
# is looked for first; the calling project must have enabled C for it.
macro(project_find_vtk)
  find_package(MPI COMPONENTS C)
  find_package(VTK 9.1 REQUIRED COMPONENTS ${ARGN})
endmacro()

# Qt's widgets and the Eigen that the viewer's public header uses.
macro(project_find_qt_widgets)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets)
endmacro()
macro(project_find_eigen)
  find_package(Eigen3 REQUIRED NO_MODULE)
endmacro()
