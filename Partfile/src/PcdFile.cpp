/*
 * Turns the bytes of a point cloud file into a flat x, y, z array. readHeader walks the header
 * lines into a Header, and finishHeader checks them against each other and derives the record
 * layout at the DATA line. parsePcdAs then hands that Header to one of three body readers, each of
 * which compares the announced point count with the bytes present before it sizes its output. The
 * same header parser also runs on a mere prefix of the file, so that pcdReadLimit can tell how
 * much needs reading at all. readPcdPoints joins both halves: it reads the file with that limit,
 * then parses the result.
 */
#include "PcdFile.h"

#include "InputFile.h"

#include "Lzf.h"

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace partfile
{
namespace
{

// Text lines, whole records point after point, or LZF data in which each field's values lie
// together.
enum class DataKind
{
  ascii,
  binary,
  compressed
};

// One named entry of FIELDS. It takes size * count bytes of a binary point and count tokens of an
// ascii line. The default count stands when the header has no COUNT line; size and type must come
// from the file, since finishHeader insists on both lines.
struct Field
{
  std::string name;
  char type = 'F';
  std::uint64_t size = 4;
  std::uint64_t count = 1;
};

// Filled line by line by readHeader. The members from dataOffset on are set at the DATA line, and
// the last three hold good once finishHeader has returned.
struct Header
{
  std::vector<Field> fields;
  std::uint64_t points = 0;
  DataKind data = DataKind::ascii;
  std::size_t dataOffset = 0;       // first byte after the DATA line
  std::size_t dataLine = 0;         // number of the DATA line
  std::array<std::size_t, 3> xyz{}; // field indices of x, y, z
  std::uint64_t recordBytes = 0;    // one point in binary
  std::uint64_t valuesPerPoint = 0; // one point in ascii
};

// Keeping WIDTH, HEIGHT, POINTS and COUNT within 32 bits lets the product of two of them fit in 64
// bits.
constexpr std::uint64_t maxCount32 = std::numeric_limits<std::uint32_t>::max();

// a * b, or unlimited when that does not fit.
std::uint64_t product(std::uint64_t a, std::uint64_t b)
{
  std::uint64_t result = 0;
  return __builtin_mul_overflow(a, b, &result) ? unlimited : result;
}

std::string quote(std::string_view text)
{
  return "'" + excerpt(text) + "'";
}

std::uint64_t countValue(std::string_view keyword, const std::vector<std::string_view>& words,
                         std::size_t line)
{
  std::uint64_t value = 0;
  // The keyword is words[0], so a line with one count has two words.
  if (words.size() != 2 || !parseCount(words[1], maxCount32, value))
  {
    throw FormatError(std::string(keyword) + " needs one count from 0 to 4294967295, got " +
                          quote(words.size() > 1 ? words[1] : ""),
                      line);
  }
  return value;
}

// Guards the lines that carry one entry per field. Once it returns, words[i] belongs to fields[i -
// 1] for each i from 1, and the callers index both without further checks. It also forces FIELDS
// to come before SIZE, TYPE and COUNT.
void checkFieldList(std::string_view keyword, const std::vector<std::string_view>& words,
                    const Header& header, std::size_t line)
{
  if (header.fields.empty())
  {
    throw FormatError(std::string(keyword) + " before FIELDS", line);
  }
  if (words.size() - 1 != header.fields.size())
  {
    throw FormatError(std::string(keyword) + " has " + std::to_string(words.size() - 1) +
                          " entries for " + std::to_string(header.fields.size()) + " fields",
                      line);
  }
}

// Looks up a coordinate field and pins its layout. The body readers depend on this: they take size
// 8 to mean a double and anything else a float, and they read a single value per point.
std::size_t fieldIndex(const Header& header, const char* name)
{
  const std::size_t found =
      uniqueIndex(header.fields, name, "field",
                  std::string("no ") + name + " field (FIELDS must name x, y and z)");
  const Field& f = header.fields[found];
  if (f.type != 'F' || (f.size != 4 && f.size != 8) || f.count != 1)
  {
    throw FormatError(std::string("field ") + name + " must be TYPE F, SIZE 4 or 8, COUNT 1");
  }
  return found;
}

/// Completes a header at its DATA line: required lines, field types, the point count.
void finishHeader(Header& header, bool seenSize, bool seenType, bool seenWidth, bool seenPoints,
                  std::uint64_t width, std::uint64_t height)
{
  const std::size_t line = header.dataLine;
  if (header.fields.empty())
  {
    throw FormatError("DATA before FIELDS", line);
  }
  // With both lines missing the message names SIZE. HEIGHT, COUNT, VERSION and VIEWPOINT may be
  // absent: HEIGHT then counts as 1, and so does each field's count.
  if (!seenSize || !seenType)
  {
    throw FormatError(std::string("no ") + (seenSize ? "TYPE" : "SIZE") + " line before DATA",
                      line);
  }
  if (!seenWidth || !seenPoints)
  {
    throw FormatError(std::string("no ") + (seenWidth ? "POINTS" : "WIDTH") + " line before DATA",
                      line);
  }
  for (const Field& f : header.fields)
  {
    const bool sized = f.type == 'F' ? (f.size == 4 || f.size == 8)
                                     : (f.size == 1 || f.size == 2 || f.size == 4 || f.size == 8);
    if (!sized)
    {
      throw FormatError("field " + quote(f.name) + " has TYPE " + f.type + " with SIZE " +
                        std::to_string(f.size));
    }
    // Fields x, y, z and rgb of 4 bytes each give recordBytes 16 and valuesPerPoint 4. Each size
    // and count is at least 1 by now, so neither sum is zero and the body readers can divide by
    // them.
    header.recordBytes += f.size * f.count; // at most 2^19 fields * 8 * 2^32: no overflow
    header.valuesPerPoint += f.count;
  }
  header.xyz = {fieldIndex(header, "x"), fieldIndex(header, "y"), fieldIndex(header, "z")};
  // For example 640 x 480 needs POINTS 307200. Without a HEIGHT line WIDTH alone must equal
  // POINTS.
  if (width * height != header.points)
  { // both below 2^32: no overflow
    throw FormatError("WIDTH " + std::to_string(width) + " x HEIGHT " + std::to_string(height) +
                      " is not POINTS " + std::to_string(header.points));
  }
  if (header.points == 0)
  {
    throw FormatError("holds no points (POINTS 0)");
  }
}

/// Parses the header lines up to and including DATA. With `whole` false the bytes may be a
/// prefix of the file: false then means the header does not end within them.
bool readHeader(std::string_view bytes, bool whole, Header& header)
{
  LineReader lines(bytes);
  std::string_view line;
  bool seenVersion = false, seenSize = false, seenType = false, seenCount = false;
  bool seenWidth = false, seenHeight = false, seenViewpoint = false, seenPoints = false;
  std::uint64_t width = 0, height = 1;
  while (lines.next(line))
  {
    // A prefix may cut a line in the middle: "POINTS 10" could be the start of "POINTS 1000". Such
    // a line must not be parsed, since it would give a wrong value or a false error.
    if (!whole && lines.offset() == bytes.size() && bytes.back() != '\n')
    {
      return false; // the last line may go on beyond the prefix
    }
    const std::size_t number = lines.lineNumber();
    const std::vector<std::string_view> words = tokens(line);
    if (words.empty() || words[0][0] == '#')
    {
      continue;
    }
    const std::string_view keyword = words[0];
    // Refuses a second line with the same keyword, which would otherwise overwrite the values of
    // the first.
    auto once = [&](bool& seen)
    {
      if (seen)
      {
        throw FormatError(std::string(keyword) + " appears twice", number);
      }
      seen = true;
    };
    // The version given is not looked at, only that the line comes once.
    if (keyword == "VERSION")
    {
      once(seenVersion);
    }
    else if (keyword == "FIELDS" || keyword == "COLUMNS")
    {
      // No flag is needed here: a FIELDS line without names throws below, so a non-empty list
      // means the line has been seen. COLUMNS shares the list and so counts as a repeat of FIELDS.
      if (!header.fields.empty())
      {
        throw FormatError("FIELDS appears twice", number);
      }
      if (words.size() < 2)
      {
        throw FormatError("FIELDS names no field", number);
      }
      for (std::size_t i = 1; i < words.size(); ++i)
      {
        // Only the name is known yet; the other members keep their defaults until their own lines
        // are read.
        header.fields.push_back({std::string(words[i])});
      }
    }
    else if (keyword == "SIZE")
    {
      once(seenSize);
      checkFieldList(keyword, words, header, number);
      for (std::size_t i = 1; i < words.size(); ++i)
      {
        // The size is parsed straight into its field: the second word goes to the first field.
        if (!parseCount(words[i], 8, header.fields[i - 1].size) || header.fields[i - 1].size == 0)
        {
          throw FormatError("SIZE must be 1, 2, 4 or 8, got " + quote(words[i]), number);
        }
      }
    }
    else if (keyword == "TYPE")
    {
      once(seenType);
      checkFieldList(keyword, words, header, number);
      for (std::size_t i = 1; i < words.size(); ++i)
      {
        if (words[i].size() != 1 ||
            (words[i][0] != 'F' && words[i][0] != 'I' && words[i][0] != 'U'))
        {
          throw FormatError("TYPE must be F, I or U, got " + quote(words[i]), number);
        }
        header.fields[i - 1].type = words[i][0];
      }
    }
    else if (keyword == "COUNT")
    {
      once(seenCount);
      checkFieldList(keyword, words, header, number);
      for (std::size_t i = 1; i < words.size(); ++i)
      {
        if (!parseCount(words[i], maxCount32, header.fields[i - 1].count) ||
            header.fields[i - 1].count == 0)
        {
          throw FormatError("COUNT must be from 1 to 4294967295, got " + quote(words[i]), number);
        }
      }
    }
    else if (keyword == "WIDTH")
    {
      once(seenWidth);
      width = countValue(keyword, words, number);
    }
    else if (keyword == "HEIGHT")
    {
      once(seenHeight);
      height = countValue(keyword, words, number);
    }
    else if (keyword == "VIEWPOINT")
    {
      // The seven numbers are checked and then dropped: the coordinates come out as they are
      // stored.
      once(seenViewpoint);
      double value = 0;
      if (words.size() != 8)
      {
        throw FormatError("VIEWPOINT needs 7 numbers", number);
      }
      for (std::size_t i = 1; i < words.size(); ++i)
      {
        if (!parseNumber(words[i], value))
        {
          throw FormatError("VIEWPOINT needs 7 numbers, got " + quote(words[i]), number);
        }
      }
    }
    else if (keyword == "POINTS")
    {
      once(seenPoints);
      header.points = countValue(keyword, words, number);
    }
    else if (keyword == "DATA")
    {
      if (words.size() != 2)
      {
        throw FormatError("DATA needs one of ascii, binary, binary_compressed", number);
      }
      if (words[1] == "ascii")
      {
        header.data = DataKind::ascii;
      }
      else if (words[1] == "binary")
      {
        header.data = DataKind::binary;
      }
      else if (words[1] == "binary_compressed")
      {
        header.data = DataKind::compressed;
      }
      else
      {
        throw FormatError("unknown DATA kind " + quote(words[1]), number);
      }
      // The reader has just passed the DATA line, so its offset is the first byte of the body.
      // Both positions must be set before finishHeader, which uses dataLine in its messages.
      // Nothing after this line is treated as header.
      header.dataOffset = lines.offset();
      header.dataLine = number;
      finishHeader(header, seenSize, seenType, seenWidth, seenPoints, width, height);
      return true;
    }
    else
    {
      throw FormatError("unknown header line " + quote(line), number);
    }
  }
  // Running out of a prefix decides nothing, so the caller gets false. Running out of the whole
  // file is a fault.
  if (!whole)
  {
    return false;
  }
  throw FormatError("no DATA line: the header does not end");
}

/// Copies the x, y, z of `points` records, whose fields lie `stride` bytes apart, into `out`.
/// `base[k]` points at the first point's coordinate k; `doubles[k]` tells its width. Into
/// float a double field is narrowed; into double a float field is widened, exactly.
template <typename Real>
void copyCoordinates(const std::array<const unsigned char*, 3>& base,
                     const std::array<std::uint64_t, 3>& stride, const std::array<bool, 3>& doubles,
                     std::uint64_t points, std::vector<Real>& out)
{
  // The callers have already checked `points` against the bytes they hold, which bounds this
  // allocation.
  out.resize(3 * points);
  for (std::uint64_t i = 0; i < points; ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      // Two layouts share this line. With 16-byte records y has base data + 4 and stride 16, so
      // point 2 has its y at byte 36. Stored field by field with 100 points, y has base data + 400
      // and stride 4, so the same value is at byte 408.
      const unsigned char* p = base[k] + i * stride[k];
      if (doubles[k])
      {
        double d;
        // Copied rather than dereferenced, because a field may start at any address, for example
        // after a one-byte field.
        std::memcpy(&d, p, sizeof d);
        if constexpr (std::is_same_v<Real, float>)
        {
          out[3 * i + k] = narrow(d);
        }
        else
        {
          out[3 * i + k] = d;
        }
      }
      else
      {
        float f;
        std::memcpy(&f, p, sizeof f);
        out[3 * i + k] = static_cast<Real>(f);
      }
    }
  }
}

// Shared by the binary and ascii readers; `unit` is what one point takes, such as "16 bytes" or "4
// numbers", while `have` is in bytes for both.
std::string tooShort(const Header& header, std::string_view unit, std::uint64_t have)
{
  return "announces " + std::to_string(header.points) + " points of " + std::string(unit) +
         " but holds only " + std::to_string(have) + " bytes after its header";
}

// Bytes that the fields before `field` take in one point. After a 4-byte field and a field of size
// 2 and count 3 the offset is 10. Multiplied by the point count it is the start of that field's
// block in the expanded data.
std::uint64_t fieldOffset(const Header& header, std::size_t field)
{
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < field; ++i)
  {
    offset += header.fields[i].size * header.fields[i].count;
  }
  return offset;
}

template <typename Real> std::vector<Real> readBinary(const Header& header, std::string_view body)
{
  // Dividing avoids the overflow that points * recordBytes could have. A body of 100 bytes holds
  // six records of 16, so seven points are refused. Bytes beyond the last record are ignored.
  if (header.points > body.size() / header.recordBytes)
  {
    throw FormatError(tooShort(header, std::to_string(header.recordBytes) + " bytes", body.size()));
  }
  const auto* data = reinterpret_cast<const unsigned char*>(body.data());
  std::array<const unsigned char*, 3> base{};
  std::array<std::uint64_t, 3> stride{};
  std::array<bool, 3> doubles{};
  for (int k = 0; k < 3; ++k)
  {
    base[k] = data + fieldOffset(header, header.xyz[k]);
    // All three coordinates step by one whole record and differ in where they start.
    stride[k] = header.recordBytes;
    doubles[k] = header.fields[header.xyz[k]].size == 8;
  }
  std::vector<Real> out;
  copyCoordinates(base, stride, doubles, header.points, out);
  return out;
}

// binary_compressed: two 32-bit sizes, then LZF data that expands to every field's values for
// all points in turn (field by field, not point by point).
template <typename Real>
std::vector<Real> readCompressed(const Header& header, std::string_view body)
{
  if (body.size() < 8)
  {
    throw FormatError("binary_compressed data without its two sizes");
  }
  std::uint32_t compressed = 0, expanded = 0;
  std::memcpy(&compressed, body.data(), 4);
  std::memcpy(&expanded, body.data() + 4, 4);
  body.remove_prefix(8);
  // Bytes after the compressed block are tolerated; missing ones are not.
  if (compressed > body.size())
  {
    throw FormatError("announces " + std::to_string(compressed) + " compressed bytes but holds " +
                      std::to_string(body.size()));
  }
  // The division comes first, so that the product in the second test stays within 32 bits. With
  // 16-byte records 100 points demand exactly 1600 expanded bytes. A record larger than the 32-bit
  // limit makes the quotient 0 and is refused, as there is at least one point.
  if (header.points > maxCount32 / header.recordBytes ||
      expanded != header.points * header.recordBytes)
  {
    throw FormatError("compressed data expands to " + std::to_string(expanded) + " bytes, not " +
                      std::to_string(header.points) + " points of " +
                      std::to_string(header.recordBytes) + " bytes");
  }
  // LZF can expand 88-fold, but point data compresses a few times at most: a header that
  // announces more is a bomb, refused before anything is allocated for it.
  if (expanded > maxPcdExpansion * std::uint64_t(compressed))
  {
    throw FormatError(std::to_string(compressed) + " compressed bytes cannot expand to " +
                      std::to_string(expanded) + " (more than " + std::to_string(maxPcdExpansion) +
                      " times their size)");
  }
  // Plain new leaves the bytes unset, where make_unique would zero them first. They are read only
  // after lzfDecompress has reported success.
  std::unique_ptr<unsigned char[]> data(new unsigned char[expanded]);
  if (!lzfDecompress(reinterpret_cast<const unsigned char*>(body.data()), compressed, data.get(),
                     expanded))
  {
    throw FormatError("corrupt compressed data");
  }
  std::array<const unsigned char*, 3> base{};
  std::array<std::uint64_t, 3> stride{};
  std::array<bool, 3> doubles{};
  for (int k = 0; k < 3; ++k)
  {
    const Field& f = header.fields[header.xyz[k]];
    // The field's block begins after the blocks of the fields before it, each holding the values
    // of all points.
    base[k] = data.get() + fieldOffset(header, header.xyz[k]) * header.points;
    // Within a block the values are adjacent; fieldIndex made sure that a coordinate has one value
    // per point.
    stride[k] = f.size;
    doubles[k] = f.size == 8;
  }
  std::vector<Real> out;
  copyCoordinates(base, stride, doubles, header.points, out);
  return out;
}

template <typename Real>
std::vector<Real> readAscii(const Header& header, std::string_view bytes, ReadContext* context)
{
  // Each value takes at least one character and one separator; the last line may lack its
  // line feed.
  const std::uint64_t left = bytes.size() - header.dataOffset;
  // Two points of four values need at least "1 2 3 4", a line feed and "1 2 3 4", 15 bytes: (15 +
  // 1) / (2 * 4) is 2. The check also bounds the reserve below.
  if (header.points > (left + 1) / (2 * header.valuesPerPoint))
  {
    throw FormatError(tooShort(header, std::to_string(header.valuesPerPoint) + " numbers", left));
  }
  std::vector<Real> out;
  out.reserve(3 * header.points);
  LineReader lines(bytes, header.dataOffset);
  std::string_view line;
  std::uint64_t read = 0;
  // Stops after the last announced point, so lines that follow it are not read.
  while (read < header.points && lines.next(line))
  {
    if (context)
    {
      context->step(lines.offset(), bytes.size());
    }
    const std::size_t number = header.dataLine + lines.lineNumber();
    std::string_view rest = line;
    std::string_view token;
    // This first token is only a probe: a blank line is skipped without counting as a point.
    if (!nextToken(rest, token))
    {
      continue;
    }
    // Starts the line again, as the probe has consumed its first value.
    rest = line;
    Real xyz[3] = {};
    // Each value must be present, but only those of x, y and z are parsed as numbers; the text of
    // other fields is passed over unchecked.
    for (std::size_t f = 0; f < header.fields.size(); ++f)
    {
      for (std::uint64_t c = 0; c < header.fields[f].count; ++c)
      {
        if (!nextToken(rest, token))
        {
          throw FormatError("expected " + std::to_string(header.valuesPerPoint) +
                                " values, got fewer in " + quote(line),
                            number);
        }
        for (int k = 0; k < 3; ++k)
        {
          if (f == header.xyz[k])
          {
            // A float field is read as float: through double it could round twice. Into
            // double every field is read as double, as precise as its text.
            double wide = 0;
            // Only a SIZE 8 field going into float takes the detour through `wide` and narrow; the
            // other three combinations parse into the result at once.
            const bool direct = std::is_same_v<Real, double> || header.fields[f].size == 4;
            const bool ok = direct ? parseNumber(token, xyz[k]) : parseNumber(token, wide);
            if (!ok)
            {
              throw FormatError("not a number: " + quote(token), number);
            }
            if (!direct)
            {
              xyz[k] = narrow(wide);
            }
          }
        }
      }
    }
    // A surplus value is an error rather than ignored, because it suggests that the values before
    // it were matched to the wrong fields.
    if (nextToken(rest, token))
    {
      throw FormatError("more than " + std::to_string(header.valuesPerPoint) + " values in " +
                            quote(line),
                        number);
    }
    out.insert(out.end(), xyz, xyz + 3);
    ++read;
  }
  if (read < header.points)
  {
    throw FormatError("announces " + std::to_string(header.points) + " points but holds " +
                      std::to_string(read));
  }
  return out;
}

} // namespace

Coordinates parsePcd(std::string_view bytes)
{
  return parsePcdPoints(bytes, nullptr);
}

template <typename Real> std::vector<Real> parsePcdAs(std::string_view bytes, ReadContext* context)
{
  if (bytes.empty())
  {
    throw FormatError("empty file");
  }
  Header header;
  // With `whole` true this returns true or throws, so the result needs no test.
  readHeader(bytes, true, header);
  const std::string_view body = bytes.substr(header.dataOffset);
  switch (header.data)
  {
  case DataKind::binary:
    return readBinary<Real>(header, body);
  case DataKind::compressed:
    return readCompressed<Real>(header, body);
  case DataKind::ascii:
    break;
  }
  // Of the three readers only this one reports to the context; the binary ones run through without
  // a step.
  return readAscii<Real>(header, bytes, context);
}

// The template is defined in this source file, so other files can link only to the instances named
// here.
template std::vector<float> parsePcdAs<float>(std::string_view, ReadContext*);
template std::vector<double> parsePcdAs<double>(std::string_view, ReadContext*);

Coordinates parsePcdPoints(std::string_view bytes, ReadContext* context)
{
  return parsePcdAs<float>(bytes, context);
}

std::uint64_t pcdReadLimit(std::string_view prefix)
{
  Header header;
  std::uint64_t limit = unlimited;
  // No usable header in the prefix: `limit` then carries the answer.
  if (!headerOrLimit(prefix, header, readHeader, limit))
  {
    return limit;
  }
  const std::uint64_t start = header.dataOffset;
  switch (header.data)
  {
  case DataKind::binary:
    // With the body starting at byte 180 and 1000 points of 16 bytes the limit is 16180. A product
    // that does not fit gives no limit.
    return product(header.points, header.recordBytes) == unlimited
               ? unlimited
               : start + header.points * header.recordBytes;
  case DataKind::compressed:
    // readCompressed needs both 32-bit sizes, although the limit depends on the first alone.
    if (prefix.size() - start < 8)
    {
      return unlimited;
    }
    {
      std::uint32_t compressed = 0;
      std::memcpy(&compressed, prefix.data() + start, 4);
      // The two sizes take 8 bytes: a body at byte 200 with 5000 compressed bytes ends at 5208.
      return start + 8 + std::uint64_t(compressed);
    }
  case DataKind::ascii:
    break;
  }
  // Text does not tell its length in advance, so the file is read whole unless the prefix already
  // holds a line that is too long.
  return hasOverlongLine(prefix.substr(start)) ? prefix.size() : unlimited;
}

PointSet readPcdPoints(InputFile& file, ReadContext& context)
{
  // The read of the file, then its parse, as one rising progress.
  context.phase(0, 0.3);
  // pcdReadLimit is passed as a function, to be asked once leading bytes are there.
  const std::string bytes = file.readAll(pcdReadLimit);
  context.checkCancel();
  context.phase(0.3, 1);
  PointSet points;
  // Exactly one of the two arrays is filled, depending on the option.
  if (context.options().doubleCoordinates)
  {
    points.xyzDouble = parsePcdAs<double>(bytes, &context);
  }
  else
  {
    points.xyz = parsePcdPoints(bytes, &context);
  }
  return points;
}

bool looksLikePcd(std::string_view head)
{
  // "# .PCD" is what PCL writes first; VERSION opens a header without the comment.
  return head.rfind("# .PCD", 0) == 0 || head.rfind("VERSION", 0) == 0;
}

} // namespace partfile
