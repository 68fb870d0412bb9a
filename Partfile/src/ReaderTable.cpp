#include "ReaderTable.h"

namespace partfile
{
const std::vector<Reader>& readers()
{
  // The order is the order of messages and file dialogs: meshes first, the CAD formats last.
  static const std::vector<Reader> table = {
  };
  return table;
}
} // namespace partfile
