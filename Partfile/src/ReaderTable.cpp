#include "ReaderTable.h"

#include "CadFile.h"

namespace partfile
{
const std::vector<Reader>& readers()
{
  // The order is the order of messages and file dialogs: meshes first, the CAD formats last.
  static const std::vector<Reader> table = {
      {{"STEP", "STEP CAD model", {"step", "stp"}, false, true},
       recognisesStep,
       nullptr,
       readStepMesh},
      {{"IGES", "IGES CAD model", {"igs", "iges"}, false, true},
       recognisesIges,
       nullptr,
       readIgesMesh},
  };
  return table;
}
} // namespace partfile
