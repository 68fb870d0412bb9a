// The opener and the one error path: what every reader of the library relies on.
#include "InputFile.h"
#include "ReadContext.h"
#include "TestFiles.h"
#include "TextScanning.h"

#include <Partfile/Partfile.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using partfile::InputFile;
using partfile::ReadContext;
using partfile::ReadOptions;
using partfile::test::TempDir;

TEST(InputFile, FifoWithoutWriterOpensAtOnceAndReadsEmpty)
{
  TempDir dir;
  const std::string fifo = dir.path("scan.xyz");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ReadOptions options;
  ReadContext context(fifo, options);
  // A blocking open would wait here for a writer that never comes.
  InputFile file(context);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_FALSE(file.regular());
  EXPECT_EQ(file.readAll(), "");
}

TEST(InputFile, PipeIsReadUpToTheStreamCapAndHeadIsReadAgain)
{
  ReadOptions options;
  options.maxStreamBytes = 10000;
  for (const std::size_t size : {std::size_t(9000), std::size_t(10001)})
  {
    // The pipe's write end exists before the read opens it (through /proc), as with a program
    // piping its output into the host: the read waits for data rather than seeing an end.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer(
        [&]
        {
          const std::string bytes(size, 'x');
          std::size_t done = 0;
          while (done < bytes.size())
          {
            const ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0)
            {
              break; // the reader stopped at the cap and closed
            }
            done += std::size_t(n);
          }
          ::close(ends[1]);
        });
    const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    ReadContext context(path, options);
    std::string content, error;
    {
      InputFile file(context);
      ASSERT_TRUE(file.ok()) << file.error();
      ::close(ends[0]);
      try
      {
        // head() consumes the pipe's first bytes; readAll must still return them.
        EXPECT_EQ(file.head().substr(0, 4), "xxxx");
        content = file.readAll();
      }
      catch (const partfile::ReadFailure& e)
      {
        error = e.what();
      }
    }
    writer.join();
    if (size <= options.maxStreamBytes)
    {
      EXPECT_EQ(content, std::string(size, 'x'));
      EXPECT_EQ(error, "");
    }
    else
    {
      EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
  }
}

TEST(InputFile, RefusalsNameTheFile)
{
  TempDir dir;
  struct Case
  {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.path("missing.off"), "File " + dir.path("missing.off") + ": not found."},
      {dir.path(""), "File " + dir.path("") + ": is a directory."},
  };
  for (const Case& c : cases)
  {
    ReadOptions options;
    ReadContext context(c.path, options);
    InputFile file(context);
    EXPECT_FALSE(file.ok());
    EXPECT_EQ(file.error(), c.message);
    EXPECT_EQ(partfile::readMesh(c.path).error(), c.message);
    EXPECT_EQ(partfile::readPoints(c.path).error(), c.message);
  }
}

TEST(ReadContext, MessagesNeverEchoControlBytes)
{
  ReadOptions options;
  const std::string path = "scan\x1b]0;owned\x07.xyz";
  ReadContext context(path, options);
  const std::string message = context.message("bad", 3);
  EXPECT_EQ(message, "File scan?]0;owned?.xyz, line 3: bad.");
  EXPECT_EQ(partfile::excerpt(std::string(200, 'a')), std::string(80, 'a') + "...");
}

TEST(ReadContext, CancelStopsTheReadWithCancelled)
{
  std::atomic<bool> cancel{true};
  ReadOptions options;
  options.cancel = &cancel;
  ReadContext context("part.off", options);
  EXPECT_THROW(context.step(1, 2), partfile::ReadFailure);
  try
  {
    context.checkCancel();
  }
  catch (const partfile::ReadFailure& e)
  {
    EXPECT_EQ(std::string(e.what()), "File part.off: cancelled.");
  }
}
} // namespace
