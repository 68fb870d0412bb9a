// The CAD reader process seen from the library: OpenCASCADE's crashes on hostile files, a reader
// that aborts, one that hangs until the read is cancelled, and fake readers whose answers break
// the protocol. Each read must come back as a message, with this process alive, its reader
// reaped and every descriptor closed.
#include "CadReaderProcess.h"
#include "CadAnswerBytes.h"
#include "CadReaderLocation.h"
#include "InputFile.h"
#include "ProcessCensus.h"
#include "ReadContext.h"
#include "RefusedRead.h"
#include "TestFiles.h"

#include <Partfile/Partfile.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using partfile::CadFailure;
using partfile::Mesh;
using partfile::ReadOptions;
using partfile::test::AnswerBytes;
using partfile::test::childProcesses;
using partfile::test::openDescriptors;
using partfile::test::TempDir;

// The folder comes from the build as a macro and is joined with "/" and a file name below, so it
// is given without a trailing slash.
const std::string corpus = PARTFILE_STEP_CORPUS;

// A hook of the reader for the duration of a test.
class ReaderHook
{
public:
  // Changes the environment of the whole test process, so a hook has to exist before the read that
  // starts the reader. The 1 replaces a value that is already set.
  explicit ReaderHook(const std::string& value)
  {
    ::setenv("PARTFILE_CAD_READER_TEST_HOOK", value.c_str(), 1);
  }
  // Removes the variable rather than restoring an earlier value, so two hooks must not overlap:
  // the end of the inner one would leave the outer one without effect. As a destructor it also
  // runs when an ASSERT leaves the test early.
  ~ReaderHook() { ::unsetenv("PARTFILE_CAD_READER_TEST_HOOK"); }
};

TEST(CadReaderProcess, HostileFilesComeBackAsMessages)
{
  struct Case
  {
    // `message` is only the start of what follows "File <path>: ". The first case stops at the
    // opening bracket, which leaves open how the reader ended.
    std::string name, message;
  };
  const std::vector<Case> cases = {
      // OpenCASCADE dereferences a null vertex in its transfer: the reader dies of it.
      {"hostile_null_vertex.step", "OpenCASCADE failed on it ("},
      {"hostile_undefined_edge.step", "refers to instance #10, which it does not define (in #3)."},
      {"hostile_string_across_lines.step",
       "refers to instance #137, which it does not define (in #16)."},
  };
  // Counted before the first read, because the test process holds descriptors of its own. Only an
  // equal count afterwards shows that the reads closed theirs.
  const std::size_t descriptors = openDescriptors();
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = corpus + "/" + c.name;
    const Mesh mesh = partfile::readMesh(path);
    partfile::test::expectRefusedStartingWith(mesh, "File " + path + ": " + c.message);
  }
  EXPECT_TRUE(childProcesses().empty()) << "a reader was left behind";
  EXPECT_EQ(openDescriptors(), descriptors);
  // The seeds beside them read as before.
  EXPECT_TRUE(partfile::readMesh(corpus + "/box_with_hole.step").ok());
}

TEST(CadReaderProcess, AReaderKilledByASignalGivesTheCrashMessage)
{
  const std::string path = corpus + "/box_with_hole.step";
  // The file itself reads without error, as the test above shows, so the failure expected here can
  // only come from the hook.
  ReaderHook hook("abort");
  EXPECT_EQ(partfile::readMesh(path).error(),
            "File " + path + ": OpenCASCADE failed on it (crashed with signal " +
                std::to_string(SIGABRT) + ").");
  EXPECT_TRUE(childProcesses().empty());
}

TEST(CadReaderProcess, CancelKillsAHungReaderAndReapsIt)
{
  TempDir dir;
  const std::string pidFile = dir.path("reader.pid");
  const std::string path = corpus + "/box_with_hole.step";
  ReaderHook hook("hang:" + pidFile);
  // Atomic because this thread sets it while the reading thread is inside readMesh.
  std::atomic<bool> cancel{false};
  ReadOptions options;
  options.cancel = &cancel;
  Mesh mesh;
  // readMesh blocks for as long as the reader hangs, so it needs a thread of its own. That thread
  // writes `mesh`, which may be looked at here only after the join.
  std::thread reading([&] { mesh = partfile::readMesh(path, options); });
  pid_t reader = 0;
  // Waits up to 1000 times 10 ms, about ten seconds, for the reader's pid. While the file is
  // missing or empty the extraction fails before it parses anything and leaves `reader` at 0,
  // which keeps the loop going.
  for (int i = 0; i < 1000 && reader == 0; ++i)
  {
    std::ifstream(pidFile) >> reader;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(reader, 0) << "the reader did not start";
  // It hangs: alive and no zombie, until the cancel.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Comparing the whole list shows two things at once: there is exactly one child, and it is the
  // process that wrote the pid file.
  EXPECT_EQ(childProcesses(), std::vector<pid_t>{reader});
  const auto cancelled = std::chrono::steady_clock::now();
  cancel = true;
  reading.join();
  // The two seconds cover the whole way from the flag to the return of readMesh, the end of the
  // reader included.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(2));
  EXPECT_EQ(mesh.error(), "File " + path + ": cancelled.");
  // Gone, not a zombie: reaped by the read.
  EXPECT_EQ(::kill(reader, 0), -1);
  // Signal 0 delivers nothing and only asks whether the pid exists. A zombie would still be found,
  // so ESRCH shows that the child has been waited for.
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(childProcesses().empty());
}

// Reads `path` through the reader `reader` as the dispatcher would, its failure as the message.
std::string readThrough(const std::string& reader, const std::string& path, Mesh* mesh = nullptr)
{
  ReadOptions options;
  partfile::ReadContext context(path, options);
  partfile::InputFile file(context);
  try
  {
    const Mesh read =
        partfile::readCadInReaderProcess(file, context, partfile::CadFormat::step, reader);
    // Reached only when the read succeeded; after an exception the caller's mesh keeps its former
    // value.
    if (mesh)
    {
      *mesh = read;
    }
    return "ok";
  }
  catch (const partfile::FormatError& e)
  {
    return context.message(e.what(), e.line);
  }
  catch (const partfile::ReadFailure& e)
  {
    // This text already names the file, so passing it through context.message would name it twice.
    return e.what();
  }
}

TEST(CadReaderProcess, FakeReadersAreCheckedAndTheirEndsNamed)
{
  TempDir dir;
  // The content is not what decides these cases: the fake readers ignore it and send a prepared
  // answer.
  const std::string path = dir.write("part.step", "ISO-10303-21;\n");
  const AnswerBytes triangle =
      AnswerBytes().header().progress(0.5).mesh(3, 1, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  struct Case
  {
    // `answer` holds the bytes sent, `end` the last shell command, which settles how the process
    // ends.
    std::string name, answer, end, message;
  };
  const std::string failed = "OpenCASCADE failed on it (";
  // The cases vary answer and ending separately. "status" and "signal" send the complete triangle
  // and are still refused, so a good answer does not make up for a bad end. "cut" drops the last
  // two bytes, which leaves the mesh record unfinished. In "failure" the escape byte \033 must
  // come out as "?". "endless" sends "Z", byte 90, and then sleeps, so the read has to stop on the
  // bytes without waiting for an exit.
  const std::vector<Case> cases = {
      {"triangle", triangle.bytes, "exit 0", "ok"},
      {"failure",
       AnswerBytes().header().error(CadFailure::format, "holds no \033[2Jshape", 3).bytes, "exit 0",
       "File " + path + ", line 3: holds no ?[2Jshape."},
      {"memory", AnswerBytes().header().error(CadFailure::memory, "", 0).bytes, "exit 0",
       "File " + path + ": OpenCASCADE ran out of memory."},
      {"silent", "", "exit 0",
       "File " + path + ": " + failed +
           "its reader's answer is malformed: it ends in its header)."},
      {"cut", triangle.bytes.substr(0, triangle.bytes.size() - 2), "exit 0",
       "File " + path + ": " + failed + "its reader's answer is malformed: it ends in its mesh)."},
      {"corner past the vertices",
       AnswerBytes().header().mesh(3, 1, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 7}).bytes, "exit 0",
       "File " + path + ": " + failed +
           "its reader's answer is malformed: it sends a triangle corner past its 3 vertices)."},
      {"status", triangle.bytes, "exit 3",
       "File " + path + ": " + failed + "its reader exited with status 3)."},
      {"signal", triangle.bytes, "kill -SEGV $$",
       "File " + path + ": " + failed + "crashed with signal 11)."},
      // An answer that never ends: the malformed bytes end the read, and the reader with it.
      {"endless", AnswerBytes().header().raw("Z").bytes, "while :; do sleep 1; done",
       "File " + path + ": " + failed +
           "its reader's answer is malformed: it holds a record of unknown type 90)."},
  };
  const std::size_t descriptors = openDescriptors();
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string answer = dir.write("answer", c.answer);
    const std::string reader = dir.path("reader");
    // The script copies the answer to descriptor 4, where the library listens. The temporary
    // stream is closed at the end of the statement, so the script is complete before it is run.
    std::ofstream(reader) << "#!/bin/sh\ncat '" << answer << "' >&4\n" << c.end << "\n";
    ASSERT_EQ(::chmod(reader.c_str(), 0700), 0);
    Mesh mesh;
    EXPECT_EQ(readThrough(reader, path, &mesh), c.message);
    if (c.message == "ok")
    {
      EXPECT_EQ(mesh.triangles, (std::vector<std::uint32_t>{0, 1, 2}));
      EXPECT_EQ(mesh.xyz.size(), 9u);
    }
    EXPECT_TRUE(childProcesses().empty());
  }
  EXPECT_EQ(openDescriptors(), descriptors);
  // Nothing was written under this name, so starting the reader fails with ENOENT, whose text
  // stands in the brackets.
  EXPECT_EQ(readThrough(dir.path("missing"), path),
            "File " + path + ": could not be read: the CAD reader " + dir.path("missing") +
                " did not start (No such file or directory).");
}

TEST(CadReaderProcess, APipeIsHandedToTheReaderAsAMemoryFile)
{
  const std::string step = partfile::test::readFile(corpus + "/box_with_hole.step");
  ASSERT_FALSE(step.empty());
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // A pipe holds a limited number of bytes, and a larger write blocks until someone reads. Writing
  // from this thread before the read could therefore wait forever.
  std::thread writer(
      [&]
      {
        std::size_t done = 0;
        while (done < step.size())
        {
          // write may take fewer bytes than offered, so the loop goes on from `done`. Closing the
          // end after the loop gives the reading side its end of file.
          const ssize_t wrote = ::write(ends[1], step.data() + done, step.size() - done);
          if (wrote <= 0)
          {
            break;
          }
          done += std::size_t(wrote);
        }
        ::close(ends[1]);
      });
  ReadOptions options;
  // The path under /proc has no suffix to tell the format from, so it is named here.
  options.format = "STEP";
  const Mesh piped = partfile::readMesh("/proc/self/fd/" + std::to_string(ends[0]), options);
  writer.join();
  ::close(ends[0]);
  ASSERT_TRUE(piped.ok()) << piped.error();
  const Mesh file = partfile::readMesh(corpus + "/box_with_hole.step");
  // Both reads get the same bytes, so the meshes are compared exactly, without a tolerance.
  EXPECT_EQ(piped.triangles, file.triangles);
  EXPECT_EQ(piped.xyz, file.xyz);
}
} // namespace
