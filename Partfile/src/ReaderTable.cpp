#include "ReaderTable.h"

#include "CadFile.h"
#include "ObjFile.h"
#include "PcdFile.h"
#include "PlyFile.h"
#include "XyzFile.h"

namespace partfile
{
const std::vector<Reader>& readers()
{
  // The order is the order of messages and file dialogs: meshes first, the CAD formats last.
  static const std::vector<Reader> table = {
      {{"PLY", "Stanford polygon file", {"ply"}, true, true},
       looksLikePly,
       readPlyPoints,
       readPlyMesh},
      {{"PCD", "Point Cloud Library point file", {"pcd"}, true, false},
       looksLikePcd,
       readPcdPoints,
       nullptr},
      {{"XYZ", "Point text (x y z per line)", {"xyz", "txt"}, true, false},
       nullptr,
       readXyzPoints,
       nullptr},
      {{"STEP", "STEP CAD model", {"step", "stp"}, false, true},
       recognisesStep,
       nullptr,
       readStepMesh},
      {{"IGES", "IGES CAD model", {"igs", "iges"}, false, true},
       recognisesIges,
       nullptr,
       readIgesMesh},
      // OBJ has no signature: any text may be one.
      {{"OBJ", "Wavefront object", {"obj"}, false, true}, nullptr, nullptr, readObjMesh},
  };
  return table;
}
} // namespace partfile
