#pragma once
// What the mesh readers' fuzz targets share: the input as a file reached by path, a read that
// collects the reader's errors, and the output contract of every reader.

#include <vtkAlgorithm.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport
{

[[noreturn]] void broken(const char* reader, const char* what);

/// One in-memory file for the whole run, reached by path like a file on disk: nothing is
/// written to the file system and parallel fuzzing jobs do not share it.
class MemoryFile
{
public:
  MemoryFile();
  void assign(const std::uint8_t* data, std::size_t size);
  const std::string& path() const { return name; }

private:
  int fd = -1;
  std::string name;
};

struct Read
{
  vtkSmartPointer<vtkPolyData> output;
  int errors = 0;
};

/// Updates `reader` (its file name already set) with its errors counted and silenced.
Read update(vtkAlgorithm* reader);

/// Every cell names an existing point and every point array has one tuple per point; a
/// rejection (errors > 0) leaves no output behind. `reader` names the reader in the report.
void checkContract(const Read& read, const char* reader);

/// Runs a fresh Reader on `file` and checks the output contract, the reader named `name`.
template <typename Reader> Read readChecked(const MemoryFile& file, const char* name)
{
  vtkNew<Reader> reader;
  reader->SetFileName(file.path().c_str());
  Read read = update(reader);
  checkContract(read, name);
  return read;
}

/// Bitwise equality of points and of the cells of each kind.
bool sameMesh(vtkPolyData* a, vtkPolyData* b);

/// Keeps VTK's output window silent; to be called from LLVMFuzzerInitialize.
void silenceVtk();

} // namespace fuzzsupport
