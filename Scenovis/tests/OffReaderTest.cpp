// vtkOFFReader: a thin VTK class over the file library's OFF reader. It reads through the
// library (the same arrays, whatever the file is called), reports the library's one message the
// VTK way, hands the arrays to VTK without a copy, and keeps the conventions of a VTK source.
// The grammar and its messages are the library's tests (Partfile/tests/OffFileTest.cpp).
#include "ReaderRuns.h"
#include "RenderHelpers.h"
#include "vtkOFFReader.h"

#include <Partfile/Partfile.h>

#include <gtest/gtest.h>
#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkExecutive.h>
#include <vtkFieldData.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <malloc.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

using testsupport::ErrorCollector;
using testsupport::ReaderRun;
using testsupport::runReader;
using testsupport::writeTempFile;

namespace
{
// Four vertices and two faces, a triangle and a quad. The quad is split in two, so a correct read
// gives 4 points and 3 cells.
const std::string plain = "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n4 0 2 3 1\n";

// Each call makes a new reader, so an empty output cannot be confused with one left from an
// earlier read. A null path goes to SetFileName as it is, which the test without a file name uses.
ReaderRun readFile(const char* path)
{
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  reader->SetFileName(path);
  return runReader(reader);
}

void expectEmpty(vtkPolyData* output)
{
  EXPECT_EQ(output->GetNumberOfPoints(), 0);
  EXPECT_EQ(output->GetNumberOfCells(), 0);
}

/// The output holds exactly the library's arrays: float points, 32-bit cells of three points.
void expectLibraryArrays(vtkPolyData* output, const partfile::Mesh& mesh)
{
  // The type and size checks have to come before the memcmp calls, which compare raw bytes and
  // rely on both sides having the same layout and length.
  ASSERT_TRUE(mesh.ok()) << mesh.error();
  vtkDataArray* points = output->GetPoints()->GetData();
  ASSERT_EQ(points->GetDataType(), VTK_FLOAT);
  ASSERT_EQ(std::size_t(points->GetNumberOfValues()), mesh.xyz.size());
  EXPECT_EQ(std::memcmp(points->GetVoidPointer(0), mesh.xyz.data(), mesh.xyz.size() * 4), 0);
  vtkCellArray* polys = output->GetPolys();
  // The ids are compared as 4-byte integers below, so 64-bit storage has to be ruled out first.
  ASSERT_FALSE(polys->IsStorage64Bit());
  ASSERT_EQ(std::size_t(polys->GetNumberOfCells()), mesh.triangleCount());
  EXPECT_EQ(polys->GetMaxCellSize(), 3);
  EXPECT_EQ(std::memcmp(polys->GetConnectivityArray()->GetVoidPointer(0), mesh.triangles.data(),
                        mesh.triangles.size() * 4),
            0);
  EXPECT_EQ(output->GetFieldData()->GetNumberOfArrays(), 0);
}

// Finds the line that starts with the key, colon included, and turns its kB into MB: "VmRSS: 20480
// kB" gives 20.0. atof skips the blanks before the number and stops at the unit. A key that is not
// found gives 0.
double statusMB(const char* key)
{
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
  {
    if (line.rfind(key, 0) == 0)
    {
      return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
    }
  }
  return 0.0;
}
} // namespace

TEST(OffReader, ReadsTheLibrarysMeshWhateverTheFileIsCalled)
{
  for (const char* name : {"mesh.off", "mesh.txt", "mesh"})
  {
    SCOPED_TRACE(name);
    const std::string path = writeTempFile(name, plain);
    ReaderRun read = readFile(path.c_str());
    ASSERT_TRUE(read.errors.empty()) << read.errors.front();
    partfile::ReadOptions options;
    // The format is named because two of the three files lack the .off extension; the library is
    // to read them as OFF as well.
    options.format = "OFF";
    expectLibraryArrays(read.output, partfile::readMesh(path, options));
    EXPECT_EQ(read.output->GetNumberOfPolys(), 3); // a triangle and a quad's two
  }
}

TEST(OffReader, ReportsTheLibrarysMessageOnceAndYieldsNothing)
{
  const std::string path = writeTempFile("bad.off", "OFF\n3 1 0\n0 0 0\n1 0 nan\n0 1 0\n3 0 1 2\n");
  ReaderRun read = readFile(path.c_str());
  ASSERT_EQ(read.errors.size(), 1u);
  EXPECT_EQ(read.errors[0],
            "File " + path + ", line 4: has a vertex without three finite coordinates.");
  expectEmpty(read.output);
  // Only the path is made, no file is written, so the read fails on a name that does not exist.
  const std::string missing = testsupport::tempPath("missing.off").toLocal8Bit().toStdString();
  read = readFile(missing.c_str());
  ASSERT_EQ(read.errors.size(), 1u);
  EXPECT_EQ(read.errors[0], "File " + missing + ": not found.");
  expectEmpty(read.output);
}

TEST(OffReader, AReadTakesNoMoreMemoryThanTheArraysAndTheirOffsets)
{
  // A copy of the library's arrays into VTK's would double the peak: the arrays are handed over.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine are part of the peak";
#endif
  // A grid of 700 x 700 = 490000 vertices and 2 x 699 x 699 = 977202 triangles, large enough for
  // its arrays to stand out from the other memory of the process.
  const unsigned side = 700;
  std::string text = "OFF\n" + std::to_string(side * side) + " " +
                     std::to_string(2 * (side - 1) * (side - 1)) + " 0\n";
  char number[32];
  for (unsigned j = 0; j < side; ++j)
  {
    for (unsigned i = 0; i < side; ++i)
    {
      for (const float v : {0.37f * float(i), -1.1f * float(j), float((i * 7 + j * 13) % 101)})
      {
        // to_chars writes no terminating NUL, so the end of the number is taken from the pointer
        // it returns.
        text.append(number, std::to_chars(number, number + sizeof number, v).ptr);
        text += ' ';
      }
      // Turns the blank after the third coordinate into the end of the line.
      text.back() = '\n';
    }
  }
  for (unsigned j = 0; j + 1 < side; ++j)
  {
    for (unsigned i = 0; i + 1 < side; ++i)
    {
      // The lower corner of a grid square, which is cut along the diagonal from a to a + side + 1.
      // The first square gives 0 1 701 and 0 701 700.
      const unsigned a = j * side + i;
      text += "3 " + std::to_string(a) + " " + std::to_string(a + 1) + " " +
              std::to_string(a + side + 1) + "\n3 " + std::to_string(a) + " " +
              std::to_string(a + side + 1) + " " + std::to_string(a + side) + "\n";
    }
  }
  const std::string path = writeTempFile("peak.off", text);
  text = std::string();
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  reader->SetFileName(path.c_str());
  // Hands freed heap pages back to the system. Otherwise they would count in the starting value,
  // and the reader could reuse them without raising the peak.
  malloc_trim(0);
  // The temporary stream closes at the end of this statement, so the reset has taken place before
  // the starting value is read.
  std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak to the present
  const double before = statusMB("VmRSS:");
  reader->Update();
  const double peak = statusMB("VmHWM:") - before;
  vtkPolyData* output = reader->GetOutput();
  vtkCellArray* polys = output->GetPolys();
  // GetActualMemorySize returns kibibytes, hence the division to match the MB of statusMB.
  const double arrays = double(output->GetPoints()->GetData()->GetActualMemorySize() +
                               polys->GetOffsetsArray()->GetActualMemorySize() +
                               polys->GetConnectivityArray()->GetActualMemorySize()) /
                        1024.0;
  // A read that failed would take little memory and meet the limit below, so the full triangle
  // count is required first.
  ASSERT_EQ(output->GetNumberOfPolys(), vtkIdType(2 * (side - 1) * (side - 1)));
  // The read buffer of the parallel read (9 MiB) and the offsets built beside the arrays.
  EXPECT_LE(peak, 1.3 * arrays + 10.0) << "arrays " << arrays << " MB";
}

TEST(OffReader, WithoutFileNameFails)
{
  ReaderRun read = readFile(nullptr);
  ASSERT_EQ(read.errors.size(), 1u);
  EXPECT_EQ(read.errors[0], "A FileName must be specified.");
  expectEmpty(read.output);
}

TEST(OffReader, ErrorMessageIsComposedTheVtkWay)
{
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  std::string full;
  vtkNew<vtkCallbackCommand> callback;
  callback->SetClientData(&full);
  // VTK passes the text of an ErrorEvent as the call data. A lambda without captures converts to
  // the function pointer VTK wants, so the string to fill travels as client data; the text is
  // copied into it during the call.
  callback->SetCallback([](vtkObject*, unsigned long, void* client, void* call)
                        { *static_cast<std::string*>(client) = static_cast<const char*>(call); });
  reader->AddObserver("ErrorEvent", callback);
  // The executive is a VTK object with error events of its own, which are collected apart from the
  // reader's.
  ErrorCollector pipeline(reader->GetExecutive());
  reader->Update();
  std::ostringstream address;
  // Prints the address as a stream prints a void pointer, the form expected in the message.
  address << static_cast<void*>(reader.Get());
  EXPECT_EQ(full.rfind("ERROR: In ", 0), 0u) << full;
  // The source file is checked but not the line number, which moves with edits to the reader.
  EXPECT_NE(full.find("vtkOFFReader.cpp, line "), std::string::npos) << full;
  EXPECT_NE(full.find("\nvtkOFFReader (" + address.str() + "): A FileName must be specified.\n\n"),
            std::string::npos)
      << full;
}

TEST(OffReader, FailureAfterSuccessEmptiesTheOutput)
{
  const std::string good = writeTempFile("good.off", plain);
  const std::string bad = writeTempFile("bad.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4 0 1 2 3\n");
  // (a quad of four vertices naming a fourth that the file does not have)
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  ErrorCollector catcher(reader);
  ErrorCollector pipeline(reader->GetExecutive());
  reader->SetFileName(good.c_str());
  reader->Update();
  // Shows that the output held a mesh, so that the empty one at the end is the work of the failed
  // read.
  EXPECT_EQ(reader->GetOutput()->GetNumberOfCells(), 3);
  reader->SetFileName(bad.c_str());
  reader->Update();
  // The collector watched both reads: one message in total means that the good file reported none.
  EXPECT_EQ(catcher.messages.size(), 1u);
  expectEmpty(reader->GetOutput());
}

TEST(OffReader, IsASourceWithOneOutput)
{
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  EXPECT_STREQ(reader->GetClassName(), "vtkOFFReader");
  EXPECT_TRUE(reader->IsA("vtkOFFReader"));
  EXPECT_TRUE(reader->IsA("vtkPolyDataAlgorithm"));
  EXPECT_EQ(reader->GetNumberOfInputPorts(), 0);
  EXPECT_EQ(reader->GetNumberOfOutputPorts(), 1);
  EXPECT_EQ(reader->GetFileName(), nullptr);
  vtkSmartPointer<vtkOFFReader> other;
  // NewInstance returns a pointer whose reference belongs to the caller. TakeReference adopts it;
  // a plain assignment would add a second one and leak the object.
  other.TakeReference(reader->NewInstance());
  EXPECT_STREQ(other->GetClassName(), "vtkOFFReader");
  EXPECT_EQ(other->GetFileName(), nullptr);
}

TEST(OffReader, SettingTheSameNameDoesNotModify)
{
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  vtkMTimeType t0 = reader->GetMTime();
  // The name is null from the start, so setting null changes nothing and must not cause a new
  // read.
  reader->SetFileName(nullptr);
  EXPECT_EQ(reader->GetMTime(), t0);
  std::string name = "mesh.off";
  reader->SetFileName(name.c_str());
  vtkMTimeType t1 = reader->GetMTime();
  EXPECT_GT(t1, t0);
  EXPECT_NE(reader->GetFileName(), name.c_str()); // its own copy
  EXPECT_STREQ(reader->GetFileName(), "mesh.off");
  // Equal text at another address: names are compared by content, not by pointer.
  std::string same = "mesh.off";
  reader->SetFileName(same.c_str());
  EXPECT_EQ(reader->GetMTime(), t1);
  reader->SetFileName("other.off");
  vtkMTimeType t2 = reader->GetMTime();
  EXPECT_GT(t2, t1);
  reader->SetFileName(nullptr);
  EXPECT_GT(reader->GetMTime(), t2);
  EXPECT_EQ(reader->GetFileName(), nullptr);
}

TEST(OffReader, PrintSelfEndsWithTheFileName)
{
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  std::ostringstream fresh;
  reader->PrintSelf(fresh, vtkIndent(2));
  const std::string none = "  File Name: (none)\n";
  // Checked first because the subtraction below is unsigned: on a shorter text it would wrap
  // around and substr would throw.
  ASSERT_GE(fresh.str().size(), none.size());
  EXPECT_EQ(fresh.str().substr(fresh.str().size() - none.size()), none);
  reader->SetFileName("a.off");
  std::ostringstream named;
  reader->PrintSelf(named, vtkIndent());
  const std::string line = "File Name: a.off\n";
  // Only the end of the output is compared, since what is printed before it comes from the base
  // classes. The default indent adds no blanks, unlike the two above.
  EXPECT_EQ(named.str().substr(named.str().size() - line.size()), line);
}

TEST(OffReader, RereadsAfterTheFileChanges)
{
  const std::string path =
      writeTempFile("changing.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  reader->SetFileName(path.c_str());
  reader->Update();
  EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 3);
  writeTempFile("changing.off", plain);
  // The file name is the same, so setting it again would not modify the reader. The pipeline
  // compares modification times of VTK objects, not of the file, so without this call Update would
  // keep the old mesh of 3 points.
  reader->Modified();
  reader->Update();
  EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 4);
  EXPECT_EQ(reader->GetOutput()->GetNumberOfCells(), 3);
}
