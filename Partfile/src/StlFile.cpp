#include "StlFile.h"

#include "InputFile.h"
#include "ReadContext.h"
#include "TextScanning.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "binary STL records are read in place as little-endian floats");

namespace partfile
{
namespace
{

constexpr std::uint64_t maxPoints = 0xfffffffeu; // point ids are kept in 32 bits
constexpr std::uint64_t initialTriangleReserve = std::uint64_t(1) << 22;
constexpr std::size_t recordsPerStep = 1024; // about 50 KiB of records between progress steps

// A large table is touched all over at random; 2 MiB pages save most of its page faults.
void adviseHugePages(void* memory, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t page = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(page - 1);
  if (bytes >= (std::size_t(4) << 20) && end > begin)
  {
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // advice only
  }
#else
  (void)memory;
  (void)bytes;
#endif
}

template <typename T> void reserveLarge(std::vector<T>& values, std::uint64_t count)
{
  values.reserve(std::size_t(count));
  adviseHugePages(values.data(), values.capacity() * sizeof(T));
}

std::uint64_t splitMix(std::uint64_t& state)
{
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The key of one read's hash: from the kernel's random pool, or where that is unavailable from
// the clock, a counter and an address, which a file cannot know either.
void drawKey(std::uint64_t (&key)[4])
{
  if (getrandom(key, sizeof key, GRND_NONBLOCK) == ssize_t(sizeof key))
  {
    return;
  }
  static std::atomic<std::uint64_t> reads{0};
  std::uint64_t state = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (reads.fetch_add(1) << 40) ^ reinterpret_cast<std::uintptr_t>(&key);
  for (std::uint64_t& k : key)
  {
    k = splitMix(state);
  }
}

/// Points merged by their exact coordinates, as VTK's vtkMergePoints merges them in
/// vtkSTLReader: two points are one when their float coordinates compare equal, so -0 and 0 are
/// one point (the first one's bits are kept) and a point with a NaN coordinate is never merged.
/// An open-addressing hash table whose slots hold the coordinates beside the id, so that a
/// lookup touches one cache line; callers that know the next points ahead prefetch their slots.
/// The hash is keyed per read: a sum of the coordinate bits times random odd factors (no two
/// points share it but with a chance of 2^-32 at most, whatever the file) through a bijective
/// mix, so that slots stay spread for any input and linear probing stays short.
class PointMerger
{
public:
  PointMerger(std::vector<float>& xyz, std::uint64_t expectedPoints) : xyz(xyz)
  {
    std::uint64_t key[4];
    drawKey(key);
    for (int k = 0; k < 3; ++k)
    {
      factor[k] = key[k] | 1u;
    }
    offset = key[3];
    std::size_t size = 1024;
    while (size < 2 * expectedPoints)
    {
      size *= 2;
    }
    allocateTable(size);
    reserveLarge(xyz, 3 * std::min(std::max<std::uint64_t>(expectedPoints, 256), maxPoints));
  }

  static bool hasNan(const float* p)
  {
    return std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]);
  }

  std::uint64_t hash(const float* p) const
  {
    std::uint64_t h =
        offset + factor[0] * bits(p[0]) + factor[1] * bits(p[1]) + factor[2] * bits(p[2]);
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
    h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
  }

  void prefetch(std::uint64_t h) const { __builtin_prefetch(&table[std::size_t(h) & mask]); }

  /// The id of the point at `p`, added when new. Throws FormatError when the ids would not fit
  /// 32 bits, std::bad_alloc when memory runs out.
  std::uint32_t insert(const float* p) { return hasNan(p) ? appendNan(p) : insert(p, hash(p)); }

  /// The same for a point without NaN whose hash() is `h`.
  std::uint32_t insert(const float* p, std::uint64_t h)
  {
    for (std::size_t i = std::size_t(h) & mask;; i = (i + 1) & mask)
    {
      ++probeCount;
      Slot& slot = table[i];
      if (slot.id == 0)
      {
        const std::uint32_t id = append(p);
        slot = {p[0], p[1], p[2], id + 1};
        if (2 * ++hashed > mask + 1)
        {
          allocateTable(2 * (mask + 1));
        }
        return id;
      }
      if (slot.x == p[0] && slot.y == p[1] && slot.z == p[2])
      {
        return slot.id - 1;
      }
    }
  }

  /// A point with a NaN coordinate: never equal to anything, so never looked up. vtkSTLReader
  /// passes coordinates through double, which turns a signalling NaN into a quiet one; so does
  /// this.
  std::uint32_t appendNan(const float* p)
  {
    float quiet[3];
    for (int k = 0; k < 3; ++k)
    {
      std::uint32_t b;
      std::memcpy(&b, &p[k], sizeof b);
      b |= std::isnan(p[k]) ? 0x00400000u : 0u;
      std::memcpy(&quiet[k], &b, sizeof b);
    }
    return append(quiet);
  }

  std::uint64_t probes() const { return probeCount; }

private:
  struct Slot
  {
    float x, y, z;
    std::uint32_t id; // point id + 1, 0 for an empty slot
  };

  struct Free
  {
    void operator()(Slot* p) const { std::free(p); }
  };

  static std::uint64_t bits(float v)
  {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b == 0x80000000u ? 0u : b; // -0 hashes as 0, which it equals
  }

  std::uint32_t append(const float* p)
  {
    const std::uint64_t count = xyz.size() / 3;
    if (count >= maxPoints)
    {
      throw FormatError("has more points than fit 32-bit ids");
    }
    xyz.insert(xyz.end(), p, p + 3);
    return std::uint32_t(count);
  }

  // A zeroed table of `size` slots (calloc: large tables come as untouched zero pages), with
  // the slots of the old one moved in.
  void allocateTable(std::size_t size)
  {
    std::unique_ptr<Slot[], Free> fresh(static_cast<Slot*>(std::calloc(size, sizeof(Slot))));
    if (!fresh)
    {
      throw std::bad_alloc();
    }
    adviseHugePages(fresh.get(), size * sizeof(Slot));
    const std::size_t freshMask = size - 1;
    for (std::size_t k = 0; table && k <= mask; ++k)
    {
      const Slot& slot = table[k];
      if (slot.id != 0)
      {
        std::size_t i = std::size_t(hash(&slot.x)) & freshMask;
        while (fresh[i].id != 0)
        {
          i = (i + 1) & freshMask;
        }
        fresh[i] = slot;
      }
    }
    table = std::move(fresh);
    mask = freshMask;
  }

  std::vector<float>& xyz;
  std::uint64_t factor[3] = {1, 1, 1};
  std::uint64_t offset = 0;
  std::unique_ptr<Slot[], Free> table;
  std::size_t mask = 0;
  std::size_t hashed = 0;
  std::uint64_t probeCount = 0;
};

/// The triangles whose three corners are distinct points (vtkSTLReader drops the others after
/// merging, keeping their points).
class TriangleList
{
public:
  TriangleList(std::vector<std::uint32_t>& ids, std::uint64_t expected) : ids(ids)
  {
    reserveLarge(ids, 3 * std::max<std::uint64_t>(std::min(expected, initialTriangleReserve), 64));
  }

  void add(const std::uint32_t* corners)
  {
    if (corners[0] != corners[1] && corners[0] != corners[2] && corners[1] != corners[2])
    {
      ids.insert(ids.end(), corners, corners + 3);
    }
  }

private:
  std::vector<std::uint32_t>& ids;
};

inline bool isSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A byte that no ASCII STL holds: a control character other than white space.
inline bool isBinaryByte(unsigned char c)
{
  return (c < 0x20 && !isSpace(char(c))) || c == 0x7f;
}

bool beginsWithSolid(std::string_view text)
{
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i]))
  {
    ++i;
  }
  static const char solid[] = "solid";
  for (std::size_t k = 0; k < 5; ++k, ++i)
  {
    if (i >= text.size() || (text[i] | 0x20) != solid[k])
    {
      return false;
    }
  }
  return true;
}

/// The ASCII grammar, fed one line at a time.
class AsciiReader
{
public:
  AsciiReader(Mesh& mesh, std::uint64_t fileSize)
      : merger(mesh.xyz, std::min<std::uint64_t>(fileSize / 200, 1u << 20)),
        triangles(mesh.triangles, std::min<std::uint64_t>(fileSize / 250, 1u << 20))
  {
  }

  void readLine(std::string_view text, std::uint64_t number)
  {
    line = number;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end && isSpace(*p))
    {
      ++p;
    }
    if (p == end)
    {
      return;
    }
    // The first word in lower case; anything longer than the keywords matches none of them.
    char word[12];
    std::size_t length = 0;
    const char* q = p;
    while (q != end && !isSpace(*q))
    {
      if (length < sizeof word)
      {
        word[length] = char(*q >= 'A' && *q <= 'Z' ? *q | 0x20 : *q);
      }
      ++length;
      ++q;
    }
    const std::string_view token(word, std::min(length, sizeof word));
    const bool tooLong = length > sizeof word;
    auto is = [&](std::string_view keyword) { return !tooLong && token == keyword; };

    switch (state)
    {
    case State::solid:
      if (is("solid"))
      {
        ++solids;
        state = State::facet;
        return;
      }
      break;
    case State::facet:
      if (is("color"))
      {
        return;
      }
      if (is("facet"))
      {
        state = State::loop;
        return;
      }
      if (is("endsolid"))
      {
        state = State::solid;
        return;
      }
      break;
    case State::loop:
      if (is("outer"))
      {
        state = State::vertices;
        return;
      }
      break;
    case State::vertices:
      if (is("vertex"))
      {
        readVertex(q, end);
        return;
      }
      break;
    case State::endLoop:
      if (is("endloop"))
      {
        state = State::endFacet;
        return;
      }
      break;
    case State::endFacet:
      if (is("endfacet"))
      {
        state = State::facet;
        return;
      }
      break;
    }
    throw FormatError("has '" + excerpt(std::string_view(p, std::size_t(q - p)), 40) + "' where '" +
                          expected() + "' belongs",
                      line);
  }

  std::uint64_t probes() const { return merger.probes(); }

  /// The checks at the end of the text, after `lines` lines.
  void finish(std::uint64_t lines) const
  {
    if (state != State::solid || solids == 0)
    {
      throw FormatError("ends after line " + std::to_string(lines) + " before '" + expected() +
                        "'");
    }
    if (facets == 0)
    {
      throw FormatError("holds no facet");
    }
  }

private:
  enum class State
  {
    solid,
    facet,
    loop,
    vertices,
    endLoop,
    endFacet
  };

  const char* expected() const
  {
    switch (state)
    {
    case State::solid:
      return "solid";
    case State::facet:
      return "facet' or 'endsolid";
    case State::loop:
      return "outer loop";
    case State::vertices:
      return "vertex";
    case State::endLoop:
      return "endloop";
    case State::endFacet:
      return "endfacet";
    }
    return "";
  }

  void readVertex(const char* p, const char* end)
  {
    // As vtkSTLReader: each number as strtod reads it, then rounded to float.
    float xyz[3];
    for (float& c : xyz)
    {
      double value = 0;
      if (!scanStrtod(p, end, value))
      {
        throw FormatError("has a vertex without three coordinates", line);
      }
      c = narrow(value);
    }
    corners[corner] = merger.insert(xyz);
    if (++corner == 3)
    {
      corner = 0;
      ++facets;
      state = State::endLoop;
      triangles.add(corners);
    }
  }

  PointMerger merger;
  TriangleList triangles;
  State state = State::solid;
  std::uint64_t line = 0;
  std::uint64_t solids = 0;
  std::uint64_t facets = 0;
  std::uint32_t corners[3] = {0, 0, 0};
  int corner = 0;
};

// The lines of the file through a buffer of `bufferSize` bytes, each line to the grammar.
Mesh readAscii(InputFile& file, ReadContext& context, StlReadDetail& detail)
{
  Mesh mesh;
  AsciiReader grammar(mesh, file.size());
  const std::uint64_t cap = file.regular() ? unlimited : context.options().maxStreamBytes;
  const std::size_t chunk = std::max<std::size_t>(detail.bufferSize, 1);
  std::string pending; // a partial line, then what was read after it
  std::vector<char> buffer(chunk);
  std::uint64_t lines = 0;
  std::uint64_t consumed = 0;
  auto readLines = [&](std::string_view text)
  {
    LineReader reader(text);
    std::string_view line;
    for (;;)
    {
      bool more = false;
      try
      {
        more = reader.next(line);
      }
      catch (const FormatError& e)
      {
        throw FormatError(e.what(), lines + e.line); // the reader counts from its text's start
      }
      if (!more)
      {
        break;
      }
      grammar.readLine(line, lines + reader.lineNumber());
      context.step(consumed + reader.offset(), file.size());
    }
    lines += reader.lineNumber();
    consumed += text.size();
  };
  for (;;)
  {
    const std::size_t got = file.read(buffer.data(), buffer.size());
    if (got == 0)
    {
      break;
    }
    if (consumed + pending.size() + got > cap)
    {
      throw FormatError("is not a regular file and holds more than " + std::to_string(cap >> 20) +
                        " MiB");
    }
    const std::size_t before = pending.size();
    pending.append(buffer.data(), got);
    const void* lastEnd = memrchr(pending.data() + before, '\n', got);
    if (!lastEnd)
    {
      if (pending.size() > maxLineLength)
      {
        throw FormatError("line longer than 1 MiB", lines + 1);
      }
      continue;
    }
    const std::size_t whole = std::size_t(static_cast<const char*>(lastEnd) - pending.data()) + 1;
    readLines(std::string_view(pending.data(), whole));
    pending.erase(0, whole);
  }
  if (!pending.empty())
  {
    readLines(pending); // a last line without its line feed
  }
  grammar.finish(lines);
  detail.probes = grammar.probes();
  return mesh;
}

// The triangles of a binary STL whose size holds `count` records after its header.
Mesh readBinary(InputFile& file, ReadContext& context, std::uint64_t count, StlReadDetail& detail)
{
  detail.binary = true;
  Mesh mesh;
  PointMerger merger(mesh.xyz, count / 2 + 16);
  TriangleList triangles(mesh.triangles, count);
  const std::size_t perRead = std::max<std::size_t>(detail.bufferSize / stlTriangleBytes, 1);
  std::vector<unsigned char> buffer(perRead * stlTriangleBytes);
  std::uint64_t done = 0;
  while (done < count)
  {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(perRead, count - done));
    const std::size_t bytes = file.readAt(stlHeaderBytes + done * stlTriangleBytes, buffer.data(),
                                          want * stlTriangleBytes);
    const std::size_t got = bytes / stlTriangleBytes;
    // In groups: the slots of a group's corners are prefetched before any of them is looked up,
    // and then they are looked up in file order.
    constexpr std::size_t group = 16;
    for (std::size_t first = 0; first < got; first += group)
    {
      if (first % recordsPerStep == 0)
      {
        context.step(done + first, count);
      }
      const std::size_t last = std::min(got, first + group);
      float corners[group][9];
      std::uint64_t hashes[group][3];
      bool nan[group][3];
      for (std::size_t r = first; r < last; ++r)
      {
        // Normal (12 bytes), three corners (36 bytes), attribute (2 bytes): only the corners
        // count.
        std::memcpy(corners[r - first], buffer.data() + r * stlTriangleBytes + 12,
                    sizeof corners[0]);
        for (int k = 0; k < 3; ++k)
        {
          const float* p = corners[r - first] + 3 * k;
          nan[r - first][k] = PointMerger::hasNan(p);
          hashes[r - first][k] = merger.hash(p);
          merger.prefetch(hashes[r - first][k]);
        }
      }
      for (std::size_t r = first; r < last; ++r)
      {
        std::uint32_t ids[3];
        for (int k = 0; k < 3; ++k)
        {
          const float* p = corners[r - first] + 3 * k;
          ids[k] = nan[r - first][k] ? merger.appendNan(p) : merger.insert(p, hashes[r - first][k]);
        }
        triangles.add(ids);
      }
    }
    done += got;
    if (got < want)
    {
      // The file shrank after it was opened.
      throw FormatError("ends after " + std::to_string(done) + " of its " + std::to_string(count) +
                        " triangles");
    }
  }
  detail.probes = merger.probes();
  return mesh;
}

std::string sizeRule(std::uint64_t size)
{
  return "such a file has 84 + 50 bytes per triangle, this one " + std::to_string(size) + " bytes";
}

} // namespace

Mesh readStlMesh(InputFile& file, ReadContext& context)
{
  StlReadDetail detail;
  return readStlMesh(file, context, detail);
}

Mesh readStlMesh(InputFile& file, ReadContext& context, StlReadDetail& detail)
{
  const std::string& head = file.head();
  const bool solid = beginsWithSolid(head);
  const bool text = std::none_of(
      head.begin(), head.end(), [](char c) { return isBinaryByte(static_cast<unsigned char>(c)); });
  const std::uint64_t size = file.size();

  if (!file.regular())
  {
    if (solid && text)
    {
      return readAscii(file, context, detail);
    }
    throw FormatError("is not a regular file and not an ASCII STL; a binary STL is read from "
                      "regular files only, whose size can be checked");
  }
  if (size >= stlHeaderBytes && head.size() >= stlHeaderBytes)
  {
    const std::uint64_t records = (size - stlHeaderBytes) / stlTriangleBytes;
    const bool whole = (size - stlHeaderBytes) % stlTriangleBytes == 0;
    std::uint32_t announced = 0;
    std::memcpy(&announced, head.data() + 80, sizeof announced);
    // Text has no control bytes; a binary count below 2^24 has a zero byte, and a binary header
    // of text is told by a count that matches the size.
    if (!text || (whole && announced == records))
    {
      if (announced > records)
      {
        throw FormatError("is cut short: its header announces " + std::to_string(announced) +
                          " triangles, its " + std::to_string(size) + " bytes hold " +
                          std::to_string(records));
      }
      if (!whole)
      {
        throw FormatError("is not a binary STL" +
                          (announced ? " of " + std::to_string(announced) + " triangles" : "") +
                          ": " + sizeRule(size));
      }
      if (records == 0)
      {
        throw FormatError("is a binary STL without triangles");
      }
      return readBinary(file, context, records, detail);
    }
  }
  if (solid && text)
  {
    return readAscii(file, context, detail);
  }
  if (size < stlHeaderBytes)
  {
    throw FormatError("is neither an ASCII STL (beginning with 'solid') nor a binary one (" +
                      std::to_string(size) + " bytes, less than its 84-byte header)");
  }
  throw FormatError("is neither an ASCII STL (beginning with 'solid') nor a binary one (text, " +
                    std::to_string(size) + " bytes)");
}

} // namespace partfile
