/*
 * Runs a VTK reader, captures the errors it reports and compares meshes. runReader puts observers
 * on the reader and its executive, updates the reader and returns the collected texts with the
 * output. That output can then go to expectSameMesh, which compares points, cells and attribute
 * arrays bit by bit.
 */
#include "ReaderRuns.h"

#include "MeshComparison.h"
#include "RenderHelpers.h"

#include <QFile>
#include <gtest/gtest.h>
#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCommand.h>
#include <vtkExecutive.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>

#include <utility>

namespace testsupport
{

namespace
{
void collect(vtkObject*, unsigned long, void* client, void* call)
{
  std::string message = static_cast<const char*>(call);
  const auto start = message.find("): ");
  // The 3 skips the separator itself: "X (0x1): no file" becomes "no file", and a text without the
  // separator is kept whole.
  message = start == std::string::npos ? message : message.substr(start + 3);
  while (!message.empty() && message.back() == '\n')
  {
    message.pop_back();
  }
  static_cast<std::vector<std::string>*>(client)->push_back(message);
}

void ignore(vtkObject*, unsigned long, void*, void*) {}

void expectSameCells(vtkCellArray* actual, vtkCellArray* expected, const char* kind)
{
  SCOPED_TRACE(kind);
  // A null cell array counts as empty, so null and empty match; storage width is compared only
  // when there are cells.
  const vtkIdType a = actual ? actual->GetNumberOfCells() : 0;
  const vtkIdType e = expected ? expected->GetNumberOfCells() : 0;
  ASSERT_EQ(a, e);
  if (a > 0)
  {
    ASSERT_EQ(actual->IsStorage64Bit(), expected->IsStorage64Bit());
    expectSameArray(actual->GetOffsetsArray(), expected->GetOffsetsArray());
    expectSameArray(actual->GetConnectivityArray(), expected->GetConnectivityArray());
  }
}

void expectSameArrays(vtkFieldData* actual, vtkFieldData* expected, const char* where)
{
  SCOPED_TRACE(where);
  ASSERT_EQ(actual->GetNumberOfArrays(), expected->GetNumberOfArrays());
  for (int k = 0; k < expected->GetNumberOfArrays(); ++k)
  {
    vtkDataArray* e = expected->GetArray(k);
    // Named arrays are paired by name, so their order may differ; the rest are paired by index.
    vtkDataArray* a = e && e->GetName() ? actual->GetArray(e->GetName()) : actual->GetArray(k);
    ASSERT_NE(a, nullptr) << (e && e->GetName() ? e->GetName() : "(unnamed)");
    ASSERT_NE(e, nullptr);
    expectSameArray(a, e);
  }
}
} // namespace

ErrorCollector::ErrorCollector(vtkObject* observed) : object(observed)
{
  callback->SetCallback(collect);
  callback->SetClientData(&messages);
  observed->AddObserver(vtkCommand::ErrorEvent, callback);
}

ErrorCollector::~ErrorCollector()
{
  // The weak pointer turns null when the observed object dies first; otherwise the callback must
  // go, since a later error would write into destroyed messages.
  if (object)
  {
    object->RemoveObserver(callback);
  }
}

ReaderRun runReader(vtkAlgorithm* reader)
{
  ReaderRun run;
  vtkNew<vtkCallbackCommand> silence;
  silence->SetCallback(ignore);
  reader->AddObserver(vtkCommand::WarningEvent, silence);
  // The executive reports a failed update as an error of its own, which is dropped here and not
  // collected. The callback holds no state, so it may stay attached after the return.
  reader->GetExecutive()->AddObserver(vtkCommand::ErrorEvent, silence);
  {
    ErrorCollector errors(reader);
    reader->Update();
    run.errors = std::move(errors.messages);
  }
  // The smart pointer keeps the mesh alive once the reader is gone; output of another type becomes
  // null.
  run.output = vtkPolyData::SafeDownCast(reader->GetOutputDataObject(0));
  return run;
}

std::string writeTempFile(const std::string& name, const std::string& bytes)
{
  const QString path = tempPath(QString::fromStdString(name));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes.data(), qint64(bytes.size()));
  // The QFile destructor closes the file on return, so the bytes are flushed before the caller
  // opens the path.
  return path.toLocal8Bit().toStdString();
}

void expectSameMesh(vtkPolyData* actual, vtkPolyData* expected)
{
  ASSERT_NE(actual, nullptr);
  ASSERT_NE(expected, nullptr);
  ASSERT_EQ(actual->GetNumberOfPoints(), expected->GetNumberOfPoints());
  // A mesh without points may have no vtkPoints object to dereference.
  if (expected->GetNumberOfPoints() > 0)
  {
    expectSameArray(actual->GetPoints()->GetData(), expected->GetPoints()->GetData());
  }
  expectSameCells(actual->GetVerts(), expected->GetVerts(), "verts");
  expectSameCells(actual->GetLines(), expected->GetLines(), "lines");
  expectSameCells(actual->GetPolys(), expected->GetPolys(), "polys");
  expectSameCells(actual->GetStrips(), expected->GetStrips(), "strips");
  expectSameArrays(actual->GetPointData(), expected->GetPointData(), "point data");
  expectSameArrays(actual->GetCellData(), expected->GetCellData(), "cell data");
}

} // namespace testsupport
