/*
 * Reads an OBJ file once, line by line, and returns the reason for the first thing it refuses, or
 * an empty string. Vertex, texture coordinate and normal lines only raise running counts; element
 * lines are split into tokens whose indices are checked against the counts reached so far. The
 * lines must therefore go through one Prescan in file order. Failures all pass through fail, which
 * stores the message and returns false, so that the checks can hand the refusal straight up to the
 * loop.
 */
#include "ObjPrescan.h"

#include "BoundedLineReader.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace scenovis::objformat
{
namespace
{

// The white space of the C library's isspace in the classic locale, which vtkOBJReader uses to
// split commands and tokens.
inline bool isSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct FileCloser
{
  void operator()(std::FILE* file) const { std::fclose(file); }
};

class Prescan
{
public:
  explicit Prescan(std::string name) : name(std::move(name)) {}

  /// False (with the message set) at the first line that vtkOBJReader cannot read safely.
  bool line(const char* p, const char* end, std::uint64_t number)
  {
    lineNumber = number;
    // Checked on the whole line before its command is known, so a NUL in a comment is refused too.
    if (std::memchr(p, '\0', std::size_t(end - p)))
    {
      return fail(" has a NUL byte on line " + std::to_string(number) + ".");
    }
    // token moves p past the command, so element starts at the first reference.
    std::string_view command = token(p, end);
    if (command == "v")
    {
      ++counts[0];
    }
    else if (command == "vt")
    {
      ++counts[1];
    }
    else if (command == "vn")
    {
      ++counts[2];
    }
    else if (command == "f" || command == "l" || command == "p")
    {
      return element(p, end);
    }
    return true;
  }

  const std::string& message() const { return error; }

  bool fail(const std::string& what)
  {
    error = "File " + name + what;
    return false;
  }

private:
  // Advances p past the token it returns; an empty result means that only white space was left.
  static std::string_view token(const char*& p, const char* end)
  {
    while (p != end && isSpace(*p))
    {
      ++p;
    }
    const char* start = p;
    while (p != end && !isSpace(*p))
    {
      ++p;
    }
    return std::string_view(start, std::size_t(p - start));
  }

  // Every reference of the element's tokens: v, v/t, v/t/n or v//n.
  bool element(const char* p, const char* end)
  {
    for (std::string_view t = token(p, end); !t.empty(); t = token(p, end))
    {
      // Only a backslash standing alone gets this message; in "3\" it is part of the token, which
      // reference then refuses as malformed.
      if (t == "\\")
      {
        return fail(" continues an element with '\\' on line " + std::to_string(lineNumber) +
                    ", which is not read.");
      }
      const std::size_t first = t.find('/');
      if (first == std::string_view::npos)
      {
        if (!reference(t, 0, t))
        {
          return false;
        }
        continue;
      }
      // For "7/2/5" the slashes are at 1 and 3, so the texture part is one character from position
      // 2. For "7//5" they are at 1 and 2, which leaves it empty.
      const std::size_t second = t.find('/', first + 1);
      const std::string_view texture =
          t.substr(first + 1,
                   second == std::string_view::npos ? std::string_view::npos : second - first - 1);
      if (!reference(t.substr(0, first), 0, t))
      {
        return false;
      }
      if (second == std::string_view::npos)
      {
        // With a single slash the texture index is required: "7/" passes an empty part and is
        // malformed.
        if (!reference(texture, 1, t))
        {
          return false;
        }
        continue;
      }
      // Only between two slashes may the texture index be missing; the normal must be there. A
      // third slash ends up in the normal's part and makes it malformed.
      if ((!texture.empty() && !reference(texture, 1, t)) || !reference(t.substr(second + 1), 2, t))
      {
        return false;
      }
    }
    return true;
  }

  bool malformed(std::string_view t)
  {
    // The token is cut to 40 characters because it can be nearly as long as the line.
    return fail(" has a malformed reference '" + std::string(t.substr(0, 40)) + "' on line " +
                std::to_string(lineNumber) + ".");
  }

  // One index of a vertex (0), texture coordinate (1) or normal (2): an optional sign and
  // decimal digits, nothing else.
  bool reference(std::string_view part, int kind, std::string_view t)
  {
    const char* digits = part.data();
    const char* stop = part.data() + part.size();
    const bool negative = digits != stop && *digits == '-';
    if (digits != stop && (*digits == '+' || *digits == '-'))
    {
      ++digits;
    }
    // from_chars would accept a minus of its own, so a digit is required here; otherwise "--5"
    // would pass as a number.
    if (digits == stop || *digits < '0' || *digits > '9')
    {
      return malformed(t);
    }
    std::int64_t value = 0;
    const auto [next, ec] = std::from_chars(digits, stop, value);
    if (ec == std::errc::result_out_of_range)
    {
      return outOfRange(t, kind);
    }
    if (ec != std::errc() || next != stop)
    {
      return malformed(t);
    }
    value = negative ? -value : value;
    const std::int64_t count = std::int64_t(counts[kind]);
    // A negative index counts back from the latest record: with 8 vertices so far, -1 is 8 and -8
    // is 1, while -9 gives 0 and is refused.
    const std::int64_t index = value < 0 ? count + value + 1 : value;
    if (value > INT32_MAX || value < -std::int64_t(INT32_MAX) || value == 0 || index < 1 ||
        index > count)
    {
      return outOfRange(t, kind);
    }
    return true;
  }

  bool outOfRange(std::string_view t, int kind)
  {
    // In the order of counts, since kind indexes both.
    static const char* const what[] = {"vertex", "texture coordinate", "normal"};
    return fail(" has a reference '" + std::string(t.substr(0, 40)) + "' on line " +
                std::to_string(lineNumber) + " naming a " + what[kind] + " it does not have (" +
                std::to_string(counts[kind]) + " so far).");
  }

  std::string name;
  std::string error;
  std::uint64_t lineNumber = 0;
  std::uint64_t counts[3] = {0, 0, 0}; // v, vt, vn lines so far
};

} // namespace

std::string prescanObjFile(const char* fileName, std::size_t bufferSize)
{
  Prescan scan(fileName);
  // Looked at before it is opened: opening a pipe would wait for its writer.
  struct stat named
  {
  };
  // A failing stat is not reported here; fopen then decides whether the file can be read.
  if (stat(fileName, &named) == 0 && !S_ISREG(named.st_mode))
  {
    scan.fail(S_ISDIR(named.st_mode) ? " is a directory." : " is not a regular file.");
    return scan.message();
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName, "rb"));
  if (!file)
  {
    scan.fail(" not found");
    return scan.message();
  }
  struct stat info
  {
  };
  // Asked again of the open file, because the path may have come to name something else since the
  // first look. If fstat fails, the zeroed info yields "not a regular file".
  if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode))
  {
    scan.fail(S_ISDIR(info.st_mode) ? " is a directory." : " is not a regular file.");
    return scan.message();
  }
  BoundedLineReader lines(file.get(), bufferSize);
  const char* begin = nullptr;
  const char* end = nullptr;
  while (lines.next(begin, end))
  {
    if (!scan.line(begin, end, lines.lineNumber()))
    {
      return scan.message();
    }
  }
  // The loop also ends when the reader gives up, so its status has to be checked before the empty
  // message can mean acceptance.
  if (lines.status() == BoundedLineReader::Status::lineTooLong)
  {
    scan.fail(" has a line longer than " + std::to_string(BoundedLineReader::maxLineLength) +
              " bytes on line " + std::to_string(lines.lineNumber() + 1) + ".");
  }
  else if (lines.status() == BoundedLineReader::Status::readError)
  {
    scan.fail(" could not be read after line " + std::to_string(lines.lineNumber()) + ".");
  }
  return scan.message();
}

} // namespace scenovis::objformat
