#include "ReaderTable.h"

#include "CadFile.h"
#include "ObjFile.h"
#include "OffFile.h"
#include "PcdFile.h"
#include "PlyFile.h"
#include "StlFile.h"
#include "XyzFile.h"

namespace partfile
{
const std::vector<Reader>& readers()
{
  // The order is the order of messages and file dialogs: meshes, the CAD formats, then scans.
  static const std::vector<Reader> table = {
      {{"OFF", "Object file format", {"off"}, false, true}, looksLikeOff, nullptr, readOffMesh},
      // No content check: a binary STL has no signature, and an ASCII one's "solid" begins many
      // binary headers too.
      {{"STL", "Stereolithography mesh", {"stl"}, false, true}, nullptr, nullptr, readStlMesh},
      {{"PLY", "Stanford polygon file", {"ply"}, true, true},
       looksLikePly,
       readPlyPoints,
       readPlyMesh},
      // OBJ has no signature: any text may be one.
      {{"OBJ", "Wavefront object", {"obj"}, false, true}, nullptr, nullptr, readObjMesh},
      {{"STEP", "STEP CAD model", {"step", "stp"}, false, true},
       recognisesStep,
       nullptr,
       readStepMesh},
      {{"IGES", "IGES CAD model", {"igs", "iges"}, false, true},
       recognisesIges,
       nullptr,
       readIgesMesh},
      {{"PCD", "Point Cloud Library point file", {"pcd"}, true, false},
       looksLikePcd,
       readPcdPoints,
       nullptr},
      {{"XYZ", "Point text (x y z per line)", {"xyz", "txt"}, true, false},
       nullptr,
       readXyzPoints,
       nullptr},
  };
  return table;
}
} // namespace partfile
