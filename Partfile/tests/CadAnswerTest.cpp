// The CAD reader's answer as the library parses it: well-formed answers whole and in pieces of
// every size, and a table of malformed ones with the reason each is refused for.
#include "CadAnswer.h"
#include "CadAnswerBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <vector>

namespace
{
using partfile::CadAnswer;
using partfile::CadAnswerError;
using partfile::CadFailure;
using partfile::test::AnswerBytes;

// Two triangles on four vertices.
AnswerBytes square()
{
  return AnswerBytes().header().progress(0.25).progress(0.5).mesh(
      4, 2, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3});
}

// Parses each answer in one call, then again through a CadAnswerParser fed in small pieces, and
// expects the same result and the same progress reports. The checks after the loop pin the values
// themselves, since two parses that agree could still both be wrong.
TEST(CadAnswer, AnswersParseAlikeInPiecesOfAnySize)
{
  // One answer ends in a mesh, one in an error with text and a line, and one in an error with
  // empty text that follows a progress record.
  const std::vector<std::string> answers = {
      square().bytes,
      AnswerBytes().header().error(CadFailure::format, "holds no shape", 7).bytes,
      AnswerBytes().header().progress(1).error(CadFailure::memory, "", 0).bytes,
  };
  for (const std::string& bytes : answers)
  {
    std::vector<double> whole;
    const CadAnswer reference =
        partfile::parseCadAnswer(bytes, [&](double f) { whole.push_back(f); });
    // Pieces of one byte split every field longer than a byte; the larger sizes move the cuts to
    // other places in the records.
    for (std::size_t piece = 1; piece <= 13; ++piece)
    {
      SCOPED_TRACE(piece);
      std::vector<double> fractions;
      partfile::CadAnswerParser parser([&](double f) { fractions.push_back(f); });
      for (std::size_t at = 0; at < bytes.size(); at += piece)
      {
        // Checked before every feed, the last one included: the parser may not call an answer
        // complete while bytes of it are still to come.
        EXPECT_FALSE(parser.complete());
        // The last piece is usually shorter: 20 bytes in pieces of 13 would be fed as 13 and 7.
        parser.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
      }
      // Fatal, unlike the checks around it, so that take() is called on a complete answer only.
      ASSERT_TRUE(parser.complete());
      const CadAnswer answer = parser.take();
      EXPECT_EQ(answer.failed, reference.failed);
      EXPECT_EQ(answer.mesh.xyz, reference.mesh.xyz);
      EXPECT_EQ(answer.mesh.triangles, reference.mesh.triangles);
      EXPECT_EQ(answer.text, reference.text);
      EXPECT_EQ(answer.line, reference.line);
      EXPECT_EQ(fractions, whole);
    }
  }
  const CadAnswer mesh = partfile::parseCadAnswer(square().bytes);
  EXPECT_FALSE(mesh.failed);
  EXPECT_EQ(mesh.mesh.triangles, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  // Index 6 is the x of the third vertex, (1, 1, 0).
  EXPECT_EQ(mesh.mesh.xyz[6], 1.0f);
  const CadAnswer error = partfile::parseCadAnswer(answers[1]);
  EXPECT_TRUE(error.failed);
  EXPECT_EQ(error.failure, CadFailure::format);
  EXPECT_EQ(error.text, "holds no shape");
  EXPECT_EQ(error.line, 7u);
}

// Feeds each malformed answer to the parser and compares the exception's text exactly, so an
// answer refused for some other reason than the one in the table fails too.
TEST(CadAnswer, MalformedAnswersAreRefusedWithTheirFault)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Spelled out by hand to pair the right signature with another version number.
  AnswerBytes wrongVersion;
  wrongVersion.raw("PFCA").value(std::uint32_t(2));
  struct Case
  {
    std::string name, bytes, message;
  };
  // Type 88 in the messages is the character code of 'X'. The counts 4000000000 and 1000000000
  // stay below 2^32, so that answer is refused for its missing bytes, while 2^32 vertices are
  // refused for the count itself. The cut error announces 10 bytes of text and carries the three
  // of "abc".
  const std::vector<Case> cases = {
      {"empty", "", "it ends in its header"},
      {"signature", AnswerBytes().raw("PFCB").value(std::uint32_t(1)).bytes,
       "it does not begin with the reader's signature"},
      {"version", wrongVersion.bytes, "its version is 2, not 1"},
      {"no record", AnswerBytes().header().bytes, "it ends before its mesh or error"},
      {"unknown record", AnswerBytes().header().raw("X").bytes,
       "it holds a record of unknown type 88"},
      {"progress above one", AnswerBytes().header().progress(1.5).bytes,
       "it reports progress outside 0 to 1"},
      {"progress not a number", AnswerBytes().header().progress(std::nan("")).bytes,
       "it reports progress outside 0 to 1"},
      {"cut progress", AnswerBytes().header().raw("P").value(std::uint32_t(0)).bytes,
       "it ends in a progress record"},
      {"corner past the vertices",
       AnswerBytes().header().mesh(3, 1, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3}).bytes,
       "it sends a triangle corner past its 3 vertices"},
      {"no vertices", AnswerBytes().header().mesh(0, 1, {}, {0, 0, 0}).bytes,
       "it sends a triangle corner past its 0 vertices"},
      {"not a number",
       AnswerBytes().header().mesh(3, 1, {0, 0, 0, nan, 0, 0, 0, 1, 0}, {0, 1, 2}).bytes,
       "it sends a coordinate that is not finite"},
      {"infinite",
       AnswerBytes().header().mesh(3, 1, {0, 0, 0, 1, 0, 0, 0, 1, inf}, {0, 1, 2}).bytes,
       "it sends a coordinate that is not finite"},
      {"no triangle", AnswerBytes().header().mesh(3, 0, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {}).bytes,
       "it sends a mesh without triangles"},
      // Counts that no bytes follow: nothing is allocated for them, the answer is short.
      {"announced only", AnswerBytes().header().mesh(4000000000u, 1000000000u, {}, {}).bytes,
       "it ends in its mesh"},
      {"beyond an index", AnswerBytes().header().mesh(std::uint64_t(1) << 32, 1, {}, {}).bytes,
       "it announces more vertices or triangles than a mesh can index"},
      {"cut mesh", square().bytes.substr(0, square().bytes.size() - 5), "it ends in its mesh"},
      {"after the mesh", square().bytes + "P", "it goes on after its final record"},
      {"after the error",
       AnswerBytes().header().error(CadFailure::format, "x", 0).bytes +
           AnswerBytes().header().bytes,
       "it goes on after its final record"},
      {"unknown failure", AnswerBytes().header().error(static_cast<CadFailure>(9), "x", 0).bytes,
       "it reports a failure of unknown kind 9"},
      {"long error",
       AnswerBytes().header().error(CadFailure::format, std::string(5000, 'x'), 0, 5000).bytes,
       "its error text is longer than 4096 bytes"},
      {"cut error", AnswerBytes().header().error(CadFailure::format, "abc", 0, 10).bytes,
       "it ends in its error"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    try
    {
      partfile::parseCadAnswer(c.bytes);
      // Reached only when the parser returned without throwing. The failure is not fatal, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted";
    }
    catch (const CadAnswerError& e)
    {
      // Only CadAnswerError is caught; an exception of an unrelated type leaves the loop and fails
      // the test.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Sends an answer through a real pipe and compares it with the bytes AnswerBytes builds. The
// parser's tests take their input from the same builder, which ties writer and parser to one
// format. The second half checks what the writer returns when nobody can read.
TEST(CadAnswer, TheReadersWriterSpeaksTheParsersProtocol)
{
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  partfile::Mesh mesh;
  mesh.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  mesh.triangles = {0, 1, 2};
  // This thread writes the whole answer before it reads any of it, so the pipe has to hold it all:
  // a write to a full pipe would wait for a read that comes only later.
  partfile::CadAnswerWriter writer(ends[1]);
  // The && keeps the records in order and stops at the first write that fails.
  EXPECT_TRUE(writer.header() && writer.progress(0.5) && writer.mesh(mesh));
  ::close(ends[1]);
  std::string bytes;
  char chunk[256];
  // read() returns 0 only once no write end is open. Without the close above, the loop would wait
  // forever after the last byte.
  for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;)
  {
    bytes.append(chunk, std::size_t(got));
  }
  ::close(ends[0]);
  EXPECT_EQ(bytes, AnswerBytes().header().progress(0.5).mesh(3, 1, mesh.xyz, mesh.triangles).bytes);
  // A closed pipe is a failed write, and the writer stays silent after it.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  partfile::CadAnswerWriter orphan(ends[1]);
  // Has to come before the first write, as the default action of SIGPIPE would end the whole test
  // process.
  std::signal(SIGPIPE, SIG_IGN); // the reader's own setting: EPIPE instead of the signal
  EXPECT_FALSE(orphan.header());
  EXPECT_FALSE(orphan.error(CadFailure::format, "x", 0));
  // The setting holds for the whole process, so it is put back for the tests that run after this
  // one.
  std::signal(SIGPIPE, SIG_DFL);
  ::close(ends[1]);
}
} // namespace
