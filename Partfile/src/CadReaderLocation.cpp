#include "CadReaderLocation.h"

#include <dlfcn.h>

namespace partfile
{
std::string cadReaderPath()
{
#ifdef PARTFILE_CAD_READER_PATH
  return PARTFILE_CAD_READER_PATH;
#else
  // The module's own path, as the dynamic linker loaded it: the reader is installed relative to
  // it, so that a relocated package finds its own reader and never another one.
  Dl_info module{};
  if (::dladdr(reinterpret_cast<void*>(&cadReaderPath), &module) == 0 || !module.dli_fname)
  {
    return {};
  }
  const std::string library = module.dli_fname;
  const std::size_t slash = library.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : library.substr(0, slash);
#ifdef PARTFILE_CAD_READER_RELATIVE
  return directory + "/" PARTFILE_CAD_READER_RELATIVE "/" + cadReaderName;
#else
  return directory + "/../libexec/partfile/" + cadReaderName;
#endif
#endif
}
} // namespace partfile
