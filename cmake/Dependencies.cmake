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

# OpenCASCADE's exchange and modelling libraries, for the STEP and IGES readers. Its config
# sets no include directory on its targets: project_occt_target() makes one target that carries
# the headers (as system headers) and the libraries the readers link.
macro(project_find_occt)
  # Its version file accepts only the exact release asked for: the minimum is checked here. The
  # exchange targets refer to the visualisation and application-framework ones, so those are
  # loaded too (Debian's exchange package depends on them); the readers link neither.
  find_package(OpenCASCADE REQUIRED
               COMPONENTS FoundationClasses ModelingData ModelingAlgorithms Visualization
                          ApplicationFramework DataExchange)
  if(OpenCASCADE_VERSION VERSION_LESS 7.6)
    message(FATAL_ERROR "OpenCASCADE 7.6 or later is needed, ${OpenCASCADE_VERSION} was found")
  endif()
  find_package(TBB REQUIRED)
  if(NOT TARGET project_occt)
    add_library(project_occt INTERFACE)
    target_include_directories(project_occt SYSTEM INTERFACE ${OpenCASCADE_INCLUDE_DIR})
    target_link_libraries(project_occt INTERFACE TKSTEP TKIGES TKXSBase TKMesh TKBRep TKTopAlgo
                                                 TKShHealing TKG3d TKGeomBase TKMath TKernel
                                                 TBB::tbb)
  endif()
endmacro()

# Open3D as a benchmark's peer, where installed (scripts/deps --peers): the static library `peer`
# of the given sources, which alone include Open3D's headers (away from PCL's), linked into the
# benchmark `bench`, compiled then with WITH_OPEN3D_PEER. Never a dependency of a library.
function(project_add_open3d_peer bench peer)
  find_package(Open3D CONFIG QUIET)
  find_package(OpenMP QUIET COMPONENTS CXX)
  if(NOT Open3D_FOUND OR NOT OpenMP_CXX_FOUND)
    message(STATUS "Open3D not found: ${bench} runs without its peer")
    return()
  endif()
  add_library(${peer} STATIC ${ARGN})
  project_warnings(${peer})
  target_link_libraries(${peer} PRIVATE Open3D::Open3D OpenMP::OpenMP_CXX)
  target_link_libraries(${bench} PRIVATE ${peer})
  target_compile_definitions(${bench} PRIVATE WITH_OPEN3D_PEER)
  message(STATUS "Open3D ${Open3D_VERSION} found: ${bench} times it as a peer")
endfunction()
