#pragma once

#include <vtkAlgorithm.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <string>
#include <vector>

namespace testsupport
{

/// A reader's output and the message texts of the errors it reported (what follows "): " in
/// VTK's composed message), its executive's "returned failure" report left out.
struct ReaderRun
{
  vtkSmartPointer<vtkPolyData> output;
  std::vector<std::string> errors;
};

/// Updates `reader`, whose file name is set, and collects its errors; nothing reaches VTK's
/// output window.
ReaderRun runReader(vtkAlgorithm* reader);

/// Creates a Reader, gives it `path` and runs it.
template <typename Reader> ReaderRun readWith(const std::string& path)
{
  auto reader = vtkSmartPointer<Reader>::New();
  reader->SetFileName(path.c_str());
  return runReader(reader);
}

/// Writes `bytes` to a fresh file of that name in the test's temporary directory; returns its
/// path in the local 8-bit encoding.
std::string writeTempFile(const std::string& name, const std::string& bytes);

/// The same points (class and bits), the same cells of every kind, and the same point and cell
/// arrays by name, class and bits: what a reader that replaces another must give.
void expectSameMesh(vtkPolyData* actual, vtkPolyData* expected);

} // namespace testsupport
