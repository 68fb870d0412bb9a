/*
 * Walks a whole PLY file and returns the reason to refuse it, or an empty string. One Check object
 * carries the state of a single walk: run() opens the file, header() fills the format and the
 * element list from the text lines, fits() weighs the announced counts against the bytes that
 * remain, and body() goes through the records. Each stage relies on what the one before has
 * established, so their order matters. A stage that finds a fault stores the message in the shared
 * error string and returns false, which ends the walk.
 */
#include "PlyPrecheck.h"

#include "BoundedLineReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace scenovis::plyformat
{
namespace
{

// vtkPLY reads header and ASCII lines through a 4096-byte buffer; a longer line is split.
constexpr std::size_t maxLineBytes = 4000;

// Chosen by the second header line. It decides how fits() sizes a value, which body walk runs and
// whether binaryInteger() turns the bytes round.
enum class Format
{
  ascii,
  littleEndian,
  bigEndian
};

// What the walk must know of a value: its width in a binary file, and whether it is read as an
// integer and with a sign. In ASCII files only the integer flag counts, as it picks the spelling
// that isNumber() accepts.
struct Type
{
  int bytes = 0;
  bool integer = false;
  bool isSigned = false;
};

// Looks the name up among both spellings of each type, so "ushort" and "uint16" both give two
// bytes, integer, unsigned. No integer here is wider than four bytes, and `type` is left alone
// when the name is unknown.
bool typeNamed(std::string_view name, Type& type)
{
  struct Named
  {
    const char* name;
    Type type;
  };
  static const Named types[] = {
      {"char", {1, true, true}},     {"int8", {1, true, true}},     {"uchar", {1, true, false}},
      {"uint8", {1, true, false}},   {"short", {2, true, true}},    {"int16", {2, true, true}},
      {"ushort", {2, true, false}},  {"uint16", {2, true, false}},  {"int", {4, true, true}},
      {"int32", {4, true, true}},    {"uint", {4, true, false}},    {"uint32", {4, true, false}},
      {"float", {4, false, true}},   {"float32", {4, false, true}}, {"double", {8, false, true}},
      {"float64", {8, false, true}},
  };
  for (const Named& n : types)
  {
    if (name == n.name)
    {
      type = n.type;
      return true;
    }
  }
  return false;
}

struct Property
{
  std::string name;
  Type type; // the value's, or a list's items'
  bool list = false;
  // Set only when `list` is true; propertyLine() takes nothing but integer types here, as
  // binaryBody() reads the count through binaryInteger().
  Type countType; // a list's count
};

struct Element
{
  std::string name;
  std::uint64_t count = 0;
  std::vector<Property> properties;
  // A position in `properties`. SIZE_MAX means that no such list has been declared, which is how
  // propertyLine() notices a second list and elementsComplete() a missing one.
  std::size_t indexList = SIZE_MAX; // the face's vertex index list
};

// Splits at runs of blanks and tabs, so "3  0 1" gives three words and a blank line gives none.
// The words are views into `line`: they must not be used after its text is changed or destroyed.
std::vector<std::string_view> words(std::string_view line)
{
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size())
  {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
    {
      ++i;
    }
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t')
    {
      ++i;
    }
    if (i > start)
    {
      out.push_back(line.substr(start, i - start));
    }
  }
  return out;
}

// Spelt out as ASCII ranges, so the result does not depend on the locale. An empty name is
// refused.
bool isName(std::string_view s)
{
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) {
                                     return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                            (c >= '0' && c <= '9') || c == '_';
                                   });
}

// Accepts the token only if all of it is one integer that fits 64 bits: "12x" leaves `next` before
// the end and fails. from_chars does not take a leading plus sign, so it is stepped over first.
bool parseInteger(std::string_view s, std::int64_t& value)
{
  const char* p = s.data();
  const char* end = s.data() + s.size();
  if (p != end && *p == '+')
  {
    ++p;
  }
  const auto [next, ec] = std::from_chars(p, end, value);
  return ec == std::errc() && next == end && p != end;
}

// A whole token as a value of `type`: a decimal integer for the integer types, a decimal or
// exponent number (or nan, inf) for the floating ones. vtkPLY's own conversion faults on some
// words that are not numbers.
bool isNumber(std::string_view s, const Type& type)
{
  if (type.integer)
  {
    std::int64_t value = 0;
    return parseInteger(s, value);
  }
  const char* p = s.data();
  const char* end = s.data() + s.size();
  if (p != end && *p == '+')
  {
    ++p;
  }
  double value = 0.0;
  const auto [next, ec] = std::from_chars(p, end, value, std::chars_format::general);
  // Only the spelling is tested here. "1e999" is too large for a double but is still a well-formed
  // number, so the range error passes, while "0x10" stops at the x and fails.
  return (ec == std::errc() || ec == std::errc::result_out_of_range) && next == end && p != end;
}

struct FileCloser
{
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Good for one run() only, as the counters, the elements and the error are not reset.
class Check
{
public:
  Check(const char* fileName) : name(fileName) {}

  std::string run()
  {
    // Looked at before it is opened: opening a pipe would wait for its writer.
    struct stat named
    {
    };
    if (stat(name.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
    {
      return message(S_ISDIR(named.st_mode) ? " is a directory." : " is not a regular file.");
    }
    // Owns the stream for the rest of run() and closes it on every return; the member `file` only
    // borrows it.
    std::unique_ptr<std::FILE, FileCloser> opened(std::fopen(name.c_str(), "rb"));
    if (!opened)
    {
      return message(" not found");
    }
    file = opened.get();
    struct stat info
    {
    };
    // The open file is asked again, since the name may have come to mean something else between
    // stat() and fopen(). This also gives the size that all later limits are measured against.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
    {
      return message(S_ISDIR(info.st_mode) ? " is a directory." : " is not a regular file.");
    }
    size = std::uint64_t(info.st_size);
    // The short circuit keeps the order: fits() needs the elements and the header's length, and
    // the loops of body() run over counts that fits() has accepted.
    if (!header() || !fits() || !body())
    {
      return error;
    }
    return {};
  }

private:
  // Stores the text and also returns it, so that run() can hand it straight to its caller.
  std::string message(const std::string& what) { return error = "File " + name + what; }
  // Always false, so that a step returning bool can record its reason and stop in one statement.
  bool fail(const std::string& what)
  {
    message(what);
    return false;
  }
  // `line` counts completed lines, so this suits failures found after a line has been read. Within
  // a line, headerLine() uses `line + 1` instead.
  std::string onLine() const { return " on line " + std::to_string(line) + "."; }

  // One header line, read byte by byte so that the body starts right after it.
  bool headerLine(std::string& text)
  {
    text.clear();
    for (;;)
    {
      const int c = std::fgetc(file);
      if (c == EOF)
      {
        return fail(" ends in its header, after line " + std::to_string(line) + ".");
      }
      ++consumed;
      if (c == '\n')
      {
        ++line;
        return true;
      }
      // Tested before the character is added: a line of exactly 4000 bytes passes, and the next
      // byte is refused unless it is the line feed.
      if (text.size() >= maxLineBytes)
      {
        return fail(" has a header line longer than " + std::to_string(maxLineBytes) +
                    " bytes on line " + std::to_string(line + 1) + ".");
      }
      // A carriage return is below 0x20, so a header with CRLF line ends is refused here. Bytes
      // from 0x80 up pass, because fgetc() returns them as positive values.
      if ((c < 0x20 && c != '\t') || c == 0x7f || c == '"')
      {
        return fail(" has a character its header may not hold on line " + std::to_string(line + 1) +
                    ".");
      }
      text.push_back(char(c));
    }
  }

  bool header()
  {
    std::string text;
    if (!headerLine(text) || text != "ply")
    {
      // When headerLine() itself failed, its more exact message is kept; the general one is for a
      // complete line with other text.
      return error.empty() ? fail(" does not begin with the line 'ply'.") : false;
    }
    // The format must stand on the second line; not even a comment may come before it.
    if (!headerLine(text))
    {
      return false;
    }
    const auto f = words(text);
    if (f.size() != 3 || f[0] != "format" || f[2] != "1.0" ||
        (f[1] != "ascii" && f[1] != "binary_little_endian" && f[1] != "binary_big_endian"))
    {
      return fail(" has no format 'ascii', 'binary_little_endian' or 'binary_big_endian' 1.0" +
                  onLine());
    }
    format = f[1] == "ascii"                  ? Format::ascii
             : f[1] == "binary_little_endian" ? Format::littleEndian
                                              : Format::bigEndian;
    for (;;)
    {
      if (!headerLine(text))
      {
        return false;
      }
      // Built anew for each line, because the views point into `text`, which the next headerLine()
      // overwrites.
      const auto w = words(text);
      if (w.empty())
      {
        return fail(" has an empty header line" + onLine());
      }
      if (w[0] == "comment" || w[0] == "obj_info")
      {
        continue;
      }
      if (w[0] == "end_header" && w.size() == 1)
      {
        break;
      }
      if (w[0] == "element" && !elementLine(w))
      {
        return false;
      }
      if (w[0] == "property" && !propertyLine(w))
      {
        return false;
      }
      // Accepted element and property lines also get this far and go on to the next line.
      // Everything else ends here, including an "end_header" followed by further words.
      if (w[0] != "element" && w[0] != "property")
      {
        return fail(" has the header line '" + text.substr(0, 40) + "'" + onLine());
      }
    }
    return elementsComplete();
  }

  bool elementLine(const std::vector<std::string_view>& w)
  {
    std::int64_t count = 0;
    if (w.size() != 3 || !isName(w[1]) || !parseInteger(w[2], count) || count < 0 ||
        count > INT32_MAX)
    {
      return fail(" has a malformed element line" + onLine());
    }
    // Leaves two possible layouts, "vertex" alone or "vertex" and then "face", each at most once.
    // elementsComplete() and index() can therefore take elements[0] as the vertices.
    if ((w[1] != "vertex" && w[1] != "face") ||
        std::any_of(elements.begin(), elements.end(),
                    [&](const Element& e) { return e.name == w[1]; }) ||
        (w[1] == "face" && elements.empty()))
    {
      return fail(" has the element '" + std::string(w[1]) + "'" + onLine() +
                  " Only 'vertex' and then 'face' are read.");
    }
    elements.push_back({std::string(w[1]), std::uint64_t(count), {}, SIZE_MAX});
    return true;
  }

  bool propertyLine(const std::vector<std::string_view>& w)
  {
    if (elements.empty())
    {
      return fail(" has a property before any element" + onLine());
    }
    // A property belongs to the element line most recently read.
    Element& element = elements.back();
    Property p;
    // The word count is tested first, so that the indexing after it stays inside `w`. "property
    // float x" has three words and "property list uchar int vertex_indices" has five.
    if (w.size() == 3 && typeNamed(w[1], p.type) && isName(w[2]))
    {
      p.name = std::string(w[2]);
    }
    else if (w.size() == 5 && w[1] == "list" && typeNamed(w[2], p.countType) &&
             p.countType.integer && typeNamed(w[3], p.type) && isName(w[4]))
    {
      p.list = true;
      p.name = std::string(w[4]);
      // The last condition refuses a second index list, even under the other of the two names.
      const bool indices = element.name == "face" && p.type.integer &&
                           (p.name == "vertex_indices" || p.name == "vertex_index") &&
                           element.indexList == SIZE_MAX;
      if (!indices)
      {
        return fail(" has a list property other than the faces' vertex indices" + onLine());
      }
      // The position the property will have once it is added at the end of this method.
      element.indexList = element.properties.size();
    }
    else
    {
      return fail(" has a malformed property line" + onLine());
    }
    if (std::any_of(element.properties.begin(), element.properties.end(),
                    [&](const Property& q) { return q.name == p.name; }))
    {
      return fail(" has the property '" + p.name + "' twice" + onLine());
    }
    element.properties.push_back(p);
    return true;
  }

  bool elementsComplete()
  {
    if (elements.empty() || elements[0].name != "vertex")
    {
      return fail(" has no vertex element.");
    }
    for (const char* axis : {"x", "y", "z"})
    {
      if (std::none_of(elements[0].properties.begin(), elements[0].properties.end(),
                       [&](const Property& p) { return p.name == axis; }))
      {
        return fail(std::string(" has no vertex property '") + axis + "'.");
      }
    }
    // There are at most two elements, and the second can only be the faces.
    if (elements.size() == 2 && elements[1].indexList == SIZE_MAX)
    {
      return fail(" has faces without a 'vertex_indices' list.");
    }
    return true;
  }

  // Every element's records at their smallest (empty lists; one digit and a separator per
  // ASCII value) fit into what follows the header.
  bool fits()
  {
    // With three float coordinates, 1000 binary vertices need 12000 bytes, and 2000 faces with a
    // uchar count add 2000, since a list may be empty. In ASCII the same vertices need 1000 * 6 =
    // 6000.
    std::uint64_t need = 0;
    for (const Element& e : elements)
    {
      std::uint64_t record = 0;
      for (const Property& p : e.properties)
      {
        record +=
            format == Format::ascii ? 2 : std::uint64_t(p.list ? p.countType.bytes : p.type.bytes);
      }
      need += e.count * record;
    }
    // The header's bytes are already spent, so only the rest of the file counts. Each accepted
    // element has at least one property, so this also bounds the number of records the body loops
    // can be asked to walk.
    if (need > size - consumed)
    {
      return fail(" announces more elements than its " + std::to_string(size) + " bytes can hold.");
    }
    return true;
  }

  // Binary input through a buffer.
  bool take(void* out, std::size_t n)
  {
    auto* dst = static_cast<unsigned char*>(out);
    while (n > 0)
    {
      // Both are zero at the start, so the first call fills the buffer too.
      if (position == filled)
      {
        buffer.resize(1 << 16);
        filled = std::fread(buffer.data(), 1, buffer.size(), file);
        position = 0;
        if (filled == 0)
        {
          return false;
        }
      }
      const std::size_t k = std::min(n, filled - position);
      std::memcpy(dst, buffer.data() + position, k);
      position += k;
      // Counts the bytes handed out, not those waiting in the buffer, so that `size - consumed` is
      // what the records still have to come.
      consumed += k;
      dst += k;
      n -= k;
    }
    return true;
  }

  // Brings the bytes into little-endian order and joins them from the most significant one down. A
  // big-endian int16 FF FE becomes FE FF, then raw 65534; its sign bit is set, so the value is
  // 65534 - 65536 = -2.
  bool binaryInteger(const Type& type, std::int64_t& value)
  {
    unsigned char bytes[8];
    if (!take(bytes, std::size_t(type.bytes)))
    {
      return false;
    }
    if (format == Format::bigEndian)
    {
      std::reverse(bytes, bytes + type.bytes);
    }
    std::uint64_t raw = 0;
    for (int k = type.bytes - 1; k >= 0; --k)
    {
      raw = raw << 8 | bytes[k];
    }
    const int bits = 8 * type.bytes;
    // The width test comes before the shifts, since `1 << bits` would be undefined for 64 bits.
    if (type.isSigned && bits < 64 && (raw >> (bits - 1)) & 1)
    {
      value = std::int64_t(raw) - (std::int64_t(1) << bits);
    }
    else
    {
      value = std::int64_t(raw);
    }
    return true;
  }

  bool body() { return format == Format::ascii ? asciiBody() : binaryBody(); }

  // Valid indices run from 0 to the vertex count minus one, so a file without vertices can have no
  // face index at all. The sign is tested before the cast, which would turn a negative value into
  // a huge one.
  bool index(std::int64_t value, std::uint64_t face)
  {
    if (value < 0 || std::uint64_t(value) >= elements[0].count)
    {
      return fail(" has face " + std::to_string(face) + " naming vertex " + std::to_string(value) +
                  " of its " + std::to_string(elements[0].count) + ".");
    }
    return true;
  }

  bool binaryBody()
  {
    const auto truncated = [&](std::uint64_t record, const Element& e)
    {
      return fail(" ends in " + e.name + " " + std::to_string(record) + " of its " +
                  std::to_string(e.count) + ".");
    };
    // As wide as the widest type, double. Scalar values are only stepped over, as any bytes of the
    // right width make a value.
    unsigned char skip[8];
    for (const Element& e : elements)
    {
      for (std::uint64_t r = 0; r < e.count; ++r)
      {
        for (const Property& p : e.properties)
        {
          if (!p.list)
          {
            if (!take(skip, std::size_t(p.type.bytes)))
            {
              return truncated(r, e);
            }
            continue;
          }
          std::int64_t n = 0;
          if (!binaryInteger(p.countType, n))
          {
            return truncated(r, e);
          }
          // Tested before the loop, so that a false count is named as such and not walked until
          // the file ends. The product stays far inside 64 bits: a count has at most 32 bits and
          // an item at most 8 bytes. Only faces can have a list, so the message may say "face".
          if (n < 0 || std::uint64_t(n) * std::uint64_t(p.type.bytes) > size - consumed)
          {
            return fail(" has face " + std::to_string(r) + " with a vertex count of " +
                        std::to_string(n) + " that its file cannot hold.");
          }
          for (std::int64_t k = 0; k < n; ++k)
          {
            std::int64_t v = 0;
            if (!binaryInteger(p.type, v))
            {
              return truncated(r, e);
            }
            if (!index(v, r))
            {
              return false;
            }
          }
        }
      }
    }
    return true;
  }

  bool asciiBody()
  {
    BoundedLineReader lines(file, std::size_t(1) << 16);
    const char* begin = nullptr;
    const char* end = nullptr;
    for (const Element& e : elements)
    {
      for (std::uint64_t r = 0; r < e.count; ++r)
      {
        if (!lines.next(begin, end))
        {
          return fail(" ends in " + e.name + " " + std::to_string(r) + " of its " +
                      std::to_string(e.count) + ".");
        }
        ++line;
        const std::string_view text(begin, std::size_t(end - begin));
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // be taken for control characters.
        if (text.size() > maxLineBytes ||
            std::any_of(text.begin(), text.end(),
                        [](char c) {
                          return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '"';
                        }))
        {
          return fail(" has a line longer than " + std::to_string(maxLineBytes) +
                      " bytes or with control characters" + onLine());
        }
        if (!asciiRecord(e, words(text), r))
        {
          return false;
        }
      }
    }
    return true;
  }

  // Moves `at` over the words of one record. For a face "3 0 1 2" the count moves it to 1 and the
  // three indices to 4, which must then equal the number of words.
  bool asciiRecord(const Element& e, const std::vector<std::string_view>& w, std::uint64_t r)
  {
    std::size_t at = 0;
    for (const Property& p : e.properties)
    {
      if (!p.list)
      {
        if (at >= w.size())
        {
          return fail(" has " + std::to_string(w.size()) + " values where its " + e.name +
                      " has more" + onLine());
        }
        if (!isNumber(w[at], p.type))
        {
          return fail(" has the value '" + std::string(w[at].substr(0, 40)) +
                      "' that is not a number of its type" + onLine());
        }
        ++at;
        continue;
      }
      std::int64_t n = 0;
      // The order of the tests matters: `w.size() - at - 1` would wrap round if `at` were not
      // already known to be inside `w`. Passing them also makes every w[at] in the loop below
      // valid.
      if (at >= w.size() || !parseInteger(w[at], n) || n < 0 ||
          std::uint64_t(n) > w.size() - at - 1)
      {
        return fail(" has a face without its vertex count and indices" + onLine());
      }
      ++at;
      for (std::int64_t k = 0; k < n; ++k, ++at)
      {
        std::int64_t v = 0;
        if (!parseInteger(w[at], v))
        {
          return fail(" has a face index that is not an integer" + onLine());
        }
        if (!index(v, r))
        {
          return false;
        }
      }
    }
    // Words left over mean that the line holds more than the header declares, so the record is
    // refused.
    if (at != w.size())
    {
      return fail(" has " + std::to_string(w.size()) + " values where its " + e.name + " has " +
                  std::to_string(at) + onLine());
    }
    return true;
  }

  std::string name;
  std::string error;
  std::FILE* file = nullptr;
  std::uint64_t size = 0;
  std::uint64_t consumed = 0; // bytes of the file read so far
  // Lines completed so far, counted on from the header into an ASCII body, so messages give
  // positions in the whole file.
  std::uint64_t line = 0;
  Format format = Format::ascii;
  std::vector<Element> elements;
  std::vector<unsigned char> buffer;
  std::size_t position = 0;
  std::size_t filled = 0;
};

} // namespace

std::string precheckPlyFile(const char* fileName)
{
  return Check(fileName).run();
}

} // namespace scenovis::plyformat
