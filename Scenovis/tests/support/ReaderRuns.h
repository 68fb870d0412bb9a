#pragma once

#include <vtkAlgorithm.h>
#include <vtkCallbackCommand.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkWeakPointer.h>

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

/// Collects the message text of every error `object` reports (what follows "): " in VTK's
/// composed message, without the closing blank line) while it lives; the errors reach neither
/// VTK's output window nor another observer's count twice.
class ErrorCollector
{
public:
  explicit ErrorCollector(vtkObject* object);
  ~ErrorCollector();
  ErrorCollector(const ErrorCollector&) = delete;
  ErrorCollector& operator=(const ErrorCollector&) = delete;

  std::vector<std::string> messages;

private:
  vtkWeakPointer<vtkObject> object;
  vtkNew<vtkCallbackCommand> callback;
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
