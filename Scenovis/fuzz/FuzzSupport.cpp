/*
 * Feeds fuzz inputs to VTK readers through a file path and judges what they return. A target
 * assigns the input to a MemoryFile, update() runs the reader and counts its errors, and
 * checkContract() tests the output against that count; sameMesh() compares two outputs. A broken
 * rule or a failed system call aborts the process, which a fuzzer records as a crash.
 */
#include "FuzzSupport.h"

#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkExecutive.h>
#include <vtkNew.h>
#include <vtkOutputWindow.h>
#include <vtkPointData.h>
#include <vtkPoints.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzzsupport
{

void broken(const char* reader, const char* what)
{
  std::fprintf(stderr, "%s contract broken: %s\n", reader, what);
  std::abort();
}

MemoryFile::MemoryFile()
{
  fd = memfd_create("mesh-fuzz-input", 0);
  if (fd < 0)
  {
    std::perror("memfd_create");
    std::abort();
  }
  // The path leads to the file only while `fd` is open in this process.
  name = "/proc/self/fd/" + std::to_string(fd);
}

void MemoryFile::assign(const std::uint8_t* data, std::size_t size)
{
  // Cutting to 0 first drops the tail of a longer earlier input: 10 bytes after 100 must not leave
  // 90 old ones. A short write counts as a failure too.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
  {
    std::perror("memfd write");
    std::abort();
  }
}

namespace
{
void count(vtkObject*, unsigned long, void* client, void*)
{
  ++*static_cast<int*>(client);
}
void ignore(vtkObject*, unsigned long, void*, void*) {}
} // namespace

Read update(vtkAlgorithm* reader)
{
  Read read;
  vtkNew<vtkCallbackCommand> counter;
  counter->SetCallback(count);
  counter->SetClientData(&read.errors);
  vtkNew<vtkCallbackCommand> silence;
  silence->SetCallback(ignore);
  reader->AddObserver(vtkCommand::ErrorEvent, counter);
  // VTK hands an event to its observer instead of printing it, so an empty callback silences it.
  // Warnings, and the executive's own errors below, are silenced without being counted.
  reader->AddObserver(vtkCommand::WarningEvent, silence);
  reader->GetExecutive()->AddObserver(vtkCommand::ErrorEvent, silence);
  reader->Update();
  // Null when the output is of another type, which checkContract() reports.
  read.output = vtkPolyData::SafeDownCast(reader->GetOutputDataObject(0));
  return read;
}

void checkContract(const Read& read, const char* reader)
{
  vtkPolyData* output = read.output;
  if (!output)
  {
    broken(reader, "no poly data output");
  }
  // A rejected file only has to leave no points and no cells; the checks below are for accepted
  // ones.
  if (read.errors > 0)
  {
    if (output->GetNumberOfPoints() != 0 || output->GetNumberOfCells() != 0)
    {
      broken(reader, "a rejected file left output behind");
    }
    return;
  }
  const vtkIdType points = output->GetNumberOfPoints();
  for (vtkCellArray* cells :
       {output->GetVerts(), output->GetLines(), output->GetPolys(), output->GetStrips()})
  {
    if (!cells)
    {
      continue;
    }
    vtkDataArray* ids = cells->GetConnectivityArray();
    for (vtkIdType i = 0; i < ids->GetNumberOfValues(); ++i)
    {
      const auto id = static_cast<vtkIdType>(ids->GetComponent(i, 0));
      // Valid ids run from 0 to points - 1, so without points any id at all is an error.
      if (id < 0 || id >= points)
      {
        broken(reader, "a cell names a point that was not read");
      }
    }
  }
  vtkPointData* pointData = output->GetPointData();
  for (int k = 0; k < pointData->GetNumberOfArrays(); ++k)
  {
    // Tuples, not values, are counted: a three-component normal is one tuple for its point.
    if (pointData->GetAbstractArray(k)->GetNumberOfTuples() != points)
    {
      broken(reader, "a point array of another length than the points");
    }
  }
}

namespace
{
bool sameArray(vtkDataArray* a, vtkDataArray* b)
{
  // Two absent arrays are equal; an absent one never equals a present one.
  if (!a || !b)
  {
    return a == b;
  }
  // Equal type and count come first, so that memcmp reads the same number of bytes from both.
  // Being bitwise, it tells 0.0 from -0.0.
  return a->GetDataType() == b->GetDataType() && a->GetNumberOfValues() == b->GetNumberOfValues() &&
         (a->GetNumberOfValues() == 0 || std::memcmp(a->GetVoidPointer(0), b->GetVoidPointer(0),
                                                     std::size_t(a->GetNumberOfValues()) *
                                                         std::size_t(a->GetDataTypeSize())) == 0);
}

bool sameCells(vtkCellArray* a, vtkCellArray* b)
{
  const vtkIdType na = a ? a->GetNumberOfCells() : 0;
  const vtkIdType nb = b ? b->GetNumberOfCells() : 0;
  if (na != nb)
  {
    return false;
  }
  // A missing cell array and an empty one count as the same.
  if (na == 0)
  {
    return true;
  }
  return sameArray(a->GetOffsetsArray(), b->GetOffsetsArray()) &&
         sameArray(a->GetConnectivityArray(), b->GetConnectivityArray());
}
} // namespace

bool sameMesh(vtkPolyData* a, vtkPolyData* b)
{
  const vtkIdType na = a->GetNumberOfPoints(), nb = b->GetNumberOfPoints();
  if (na != nb)
  {
    return false;
  }
  // The points object is touched only when there are points, as an empty mesh may have none. Point
  // data arrays are not compared.
  if (na > 0 && !sameArray(a->GetPoints()->GetData(), b->GetPoints()->GetData()))
  {
    return false;
  }
  return sameCells(a->GetVerts(), b->GetVerts()) && sameCells(a->GetLines(), b->GetLines()) &&
         sameCells(a->GetPolys(), b->GetPolys()) && sameCells(a->GetStrips(), b->GetStrips());
}

void silenceVtk()
{
  vtkOutputWindow::GetInstance()->SetDisplayMode(vtkOutputWindow::NEVER);
}

} // namespace fuzzsupport
