// The readers' line reader: its non-throwing form over a byte span marks an unterminated last
// line and a line over the limit (its carriage return counted) instead of refusing them, reads
// no byte outside the span, and gives the lines, numbers and offsets that the throwing form
// gives.
#include "TextScanning.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using partfile::LineReader;
using partfile::TextLine;

struct Found
{
  std::string text;
  bool terminated;
  bool tooLong;
  std::size_t offset; // offset() after the line

  bool operator==(const Found& other) const
  {
    return text == other.text && terminated == other.terminated && tooLong == other.tooLong &&
           offset == other.offset;
  }
};

void PrintTo(const Found& f, std::ostream* out)
{
  *out << '"' << f.text << "\" terminated " << f.terminated << " too long " << f.tooLong
       << " offset " << f.offset;
}

// The lines of `bytes` as nextLine gives them, from a copy of exactly their size on the heap, so
// that AddressSanitizer sees a read past the span's end.
std::vector<Found> linesOf(const std::string& bytes, std::size_t limit)
{
  const std::unique_ptr<char[]> copy(new char[bytes.size()]);
  if (!bytes.empty())
  {
    std::memcpy(copy.get(), bytes.data(), bytes.size());
  }
  LineReader reader(copy.get(), copy.get() + bytes.size(), limit);
  std::vector<Found> found;
  TextLine line;
  while (reader.nextLine(line))
  {
    EXPECT_EQ(reader.lineNumber(), found.size() + 1);
    found.push_back(
        {std::string(line.begin, line.end), line.terminated, line.tooLong, reader.offset()});
  }
  return found;
}

TEST(LineReader, SpanLinesAreMarkedNotRefused)
{
  struct Case
  {
    const char* name;
    std::string bytes;
    std::size_t limit;
    std::vector<Found> lines;
  };
  const std::vector<Case> cases = {
      {"empty span", "", 8, {}},
      {"one empty line", "\n", 8, {{"", true, false, 1}}},
      {"unterminated last line", "ab\ncd", 8, {{"ab", true, false, 3}, {"cd", false, false, 5}}},
      {"carriage returns dropped",
       "a\r\n\r\nb\r",
       8,
       {{"a", true, false, 3}, {"", true, false, 5}, {"b", false, false, 7}}},
      {"a lone carriage return inside stays", "a\rb\n", 8, {{"a\rb", true, false, 4}}},
      {"at the limit", "abc\n", 3, {{"abc", true, false, 4}}},
      {"one over the limit", "abcd\nx\n", 3, {{"abcd", true, true, 5}, {"x", true, false, 7}}},
      {"the carriage return counts", "abc\r\n", 3, {{"abc", true, true, 5}}},
      {"an unterminated line over the limit",
       "ab\nabcd",
       3,
       {{"ab", true, false, 3}, {"abcd", false, true, 7}}},
      {"limit zero: only empty lines fit",
       "\na\n",
       0,
       {{"", true, false, 1}, {"a", true, true, 3}}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linesOf(c.bytes, c.limit), c.lines);
  }
}

TEST(LineReader, ReadsNothingBeyondTheSpan)
{
  // The line feed after the span's end belongs to bytes the reader was not given.
  const std::string bytes = "ab\ncd\nef";
  LineReader reader(bytes.data(), bytes.data() + 5, 8);
  TextLine line;
  ASSERT_TRUE(reader.nextLine(line));
  EXPECT_EQ(std::string(line.begin, line.end), "ab");
  ASSERT_TRUE(reader.nextLine(line));
  EXPECT_EQ(std::string(line.begin, line.end), "cd");
  EXPECT_FALSE(line.terminated);
  EXPECT_EQ(line.end, bytes.data() + 5);
  EXPECT_FALSE(reader.nextLine(line));
}

TEST(LineReader, ThrowingFormAgreesAndRefusesTheLongLineByNumber)
{
  const std::string text = "one\r\n\ntwo\nthree\nfour";
  std::vector<std::string> viaNext;
  LineReader lines(text, 0, 5);
  std::string_view line;
  while (lines.next(line))
  {
    viaNext.emplace_back(line);
  }
  std::vector<std::string> viaSpan;
  for (const Found& f : linesOf(text, 5))
  {
    EXPECT_FALSE(f.tooLong);
    viaSpan.push_back(f.text);
  }
  EXPECT_EQ(viaNext, (std::vector<std::string>{"one", "", "two", "three", "four"}));
  EXPECT_EQ(viaSpan, viaNext);

  LineReader strict(text, 0, 4);
  int read = 0;
  try
  {
    while (strict.next(line))
    {
      ++read;
    }
    ADD_FAILURE() << "the five-byte line was taken";
  }
  catch (const partfile::FormatError& e)
  {
    EXPECT_STREQ(e.what(), "line longer than 4 bytes");
    EXPECT_EQ(e.line, 4u);
    EXPECT_EQ(read, 3);
  }
}
} // namespace
