#include "ReaderTable.h"

#include "OffFile.h"
#include "PcdFile.h"
#include "PlyFile.h"
#include "XyzFile.h"

namespace partfile
{
const std::vector<Reader>& readers()
{
  // The order is the order of messages and file dialogs: meshes first, the CAD formats last.
  static const std::vector<Reader> table = {
      {{"OFF", "Object file format", {"off"}, false, true}, looksLikeOff, nullptr, readOffMesh},
      {{"PLY", "Stanford polygon file", {"ply"}, true, false},
       looksLikePly,
       readPlyPoints,
       nullptr},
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
