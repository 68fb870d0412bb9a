/*
 * Turns a path and options into a PointSet or Mesh, handing back failures as a message in the
 * result instead of an exception. A read opens the file, picks one row of the reader table by
 * forced format, suffix and leading content, and runs that row's function for the requested kind.
 * The whole sequence runs inside one wrapper that translates exceptions, with a last catch in the
 * public functions around it. The format list and dialog filter are built from the same table, so
 * a new row reaches them without edits here.
 */
#include <Partfile/Partfile.h>

#include "InputFile.h"
#include "ReadContext.h"
#include "ReaderTable.h"
#include "TextScanning.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>
#include <type_traits>

namespace partfile
{
namespace
{
// Returns the text after the last dot, lower-cased. A dot inside a directory name does not count:
// "v1.2/part" gives "", "v1.2/part.OFF" gives "off".
std::string lowerSuffix(const std::string& path)
{
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
  {
    return "";
  }
  std::string suffix = path.substr(dot + 1);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char holding a non-ASCII byte can be.
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return suffix;
}

bool reads(const Reader& reader, Kind kind)
{
  return kind == Kind::points ? reader.points != nullptr : reader.mesh != nullptr;
}

// Rows that cannot deliver `kind` are passed over, so a known suffix may still yield null. Among
// rows sharing a suffix, the first in table order wins.
const Reader* readerForSuffix(const std::string& suffix, Kind kind)
{
  for (const Reader& reader : readers())
  {
    const auto& s = reader.format.suffixes;
    if (reads(reader, kind) && std::find(s.begin(), s.end(), suffix) != s.end())
    {
      return &reader;
    }
  }
  return nullptr;
}

// Takes no kind on purpose: chooseReader needs the match even when the row cannot deliver what was
// asked, to name the format in its error.
const Reader* readerForContent(const std::string& head)
{
  for (const Reader& reader : readers())
  {
    if (reader.recognises && reader.recognises(head))
    {
      return &reader;
    }
  }
  return nullptr;
}

// The row that reads `file`, or the reason there is none. The content decides where it is
// unmistakable: a file named for one format that plainly holds another is named for what it is.
const Reader* chooseReader(InputFile& file, ReadContext& context, Kind kind, std::string& error)
{
  // A format named in the options settles the choice alone; suffix and content are not consulted,
  // and the name must match exactly, case included.
  if (!context.options().format.empty())
  {
    for (const Reader& reader : readers())
    {
      if (reader.format.name == context.options().format && reads(reader, kind))
      {
        return &reader;
      }
    }
    error = context.message("cannot be read as " + excerpt(context.options().format) +
                            ": the formats are " + formatList(kind));
    return nullptr;
  }
  const std::string suffix = lowerSuffix(context.path());
  const Reader* bySuffix = readerForSuffix(suffix, kind);
  const Reader* byContent = readerForContent(file.head());
  // Disagreement is an error only if the suffix's own row does not recognise the head. Without
  // that last test, a head two formats accept would be rejected whenever the other row came first
  // in the table.
  if (bySuffix && byContent && bySuffix != byContent &&
      !(bySuffix->recognises && bySuffix->recognises(file.head())))
  {
    error = context.message("holds " + byContent->format.name + " data, not " +
                            bySuffix->format.name + " data");
    return nullptr;
  }
  if (bySuffix)
  {
    return bySuffix;
  }
  if (byContent && reads(*byContent, kind))
  {
    return byContent;
  }
  const std::string what = kind == Kind::points ? "a point file" : "a mesh file";
  // A content match that gets this far lacks a reader for `kind`, since one that had it returned
  // above.
  if (byContent)
  {
    error = context.message("holds " + byContent->format.name + " data, which has no " +
                            (kind == Kind::points ? "points" : "mesh") + "; " + what + " is " +
                            formatList(kind));
    return nullptr;
  }
  error = context.message("has an unknown type: " + what + " is " + formatList(kind));
  return nullptr;
}

// The one error path: every failure of a read becomes its result's message here.
template <typename Result, typename Read> Result guarded(ReadContext& context, Read read)
{
  // The first matching handler wins, so bad_alloc must stay ahead of its base std::exception.
  // Building a message allocates and can itself throw; that exception leaves here and is caught in
  // readPoints or readMesh.
  try
  {
    return read();
  }
  catch (const FormatError& e)
  {
    return Result::failed(context.message(e.what(), e.line));
  }
  catch (const ReadFailure& e)
  {
    return Result::failed(e.what());
  }
  catch (const std::bad_alloc&)
  {
    return Result::failed(context.message("not enough memory to read it"));
  }
  catch (const std::exception& e)
  {
    return Result::failed(context.message(std::string("could not be read: ") + e.what()));
  }
  catch (...)
  {
    return Result::failed(context.message("could not be read"));
  }
}

template <typename Result>
Result readWith(const std::string& path, const ReadOptions& options, Kind kind)
{
  ReadContext context(path, options);
  return guarded<Result>(context,
                         [&]() -> Result
                         {
                           // Opened inside the lambda so that an exception from it reaches
                           // guarded; the context lives outside because the handlers still use it.
                           InputFile file(context);
                           if (!file.ok())
                           {
                             return Result::failed(file.error());
                           }
                           std::string error;
                           const Reader* reader = chooseReader(file, context, kind, error);
                           if (!reader)
                           {
                             return Result::failed(error);
                           }
                           Result result;
                           // Only the branch matching Result is compiled, as the two functions
                           // return different types. The pointer is not null: chooseReader returns
                           // only rows that passed reads() for this kind.
                           if constexpr (std::is_same_v<Result, Mesh>)
                           {
                             result = reader->mesh(file, context);
                           }
                           else
                           {
                             result = reader->points(file, context);
                           }
                           if (result.ok())
                           {
                             context.finish();
                           }
                           return result;
                         });
}

// Gives "A", "A or B" or "A, B or C"; an empty list gives an empty string.
std::string join(const std::vector<std::string>& names)
{
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
  {
    if (i > 0)
    {
      text += i + 1 == names.size() ? " or " : ", ";
    }
    text += names[i];
  }
  return text;
}
} // namespace

// An empty reason is replaced, so `failure` always holds text in a result made here.
PointSet PointSet::failed(std::string reason)
{
  PointSet points;
  points.failure = reason.empty() ? std::string("The read failed.") : std::move(reason);
  return points;
}

Mesh Mesh::failed(std::string reason)
{
  Mesh mesh;
  mesh.failure = reason.empty() ? std::string("The read failed.") : std::move(reason);
  return mesh;
}

double Bounds::diagonal() const
{
  if (!valid)
  {
    return 0;
  }
  const double dx = max[0] - min[0], dy = max[1] - min[1], dz = max[2] - min[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Covers every finite vertex in `xyz`, whether or not a face uses it. One NaN or infinite
// coordinate drops the whole vertex; if none is left, the box stays as constructed.
Bounds Mesh::bounds() const
{
  Bounds box;
  // The `i + 2` test ignores an incomplete last triple: with 7 floats, i takes 0 and 3 and stops
  // at 6.
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3)
  {
    const float x = xyz[i], y = xyz[i + 1], z = xyz[i + 2];
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
    {
      continue;
    }
    // The first finite vertex sets both corners, so no made-up starting value can widen the box.
    if (!box.valid)
    {
      box.min = box.max = {{x, y, z}};
      box.valid = true;
      continue;
    }
    const double p[3] = {x, y, z};
    for (int k = 0; k < 3; ++k)
    {
      box.min[k] = std::min(box.min[k], p[k]);
      box.max[k] = std::max(box.max[k], p[k]);
    }
  }
  return box;
}

PointSet readPoints(const std::string& path, const ReadOptions& options)
{
  try
  {
    return readWith<PointSet>(path, options, Kind::points);
  }
  catch (...)
  {
    // Reached when something throws outside guarded's try block, such as constructing the context
    // or building a failure message. The path is cut to 240 bytes to bound the text.
    return PointSet::failed("File " + path.substr(0, 240) + ": not enough memory to read it.");
  }
}

Mesh readMesh(const std::string& path, const ReadOptions& options)
{
  try
  {
    return readWith<Mesh>(path, options, Kind::mesh);
  }
  catch (...)
  {
    return Mesh::failed("File " + path.substr(0, 240) + ": not enough memory to read it.");
  }
}

const std::vector<Format>& formats()
{
  // Filled once, on the first call; initialisation of a local static is thread-safe, and the
  // returned reference stays valid afterwards.
  static const std::vector<Format> all = []
  {
    std::vector<Format> list;
    for (const Reader& reader : readers())
    {
      list.push_back(reader.format);
    }
    return list;
  }();
  return all;
}

std::string formatList(Kind kind)
{
  std::vector<std::string> names;
  for (const Format& format : formats())
  {
    // Tests the format's flags, whereas reads() tests the function pointers. A row where the two
    // disagree would be listed but not chosen, or the reverse.
    if (kind == Kind::points ? format.points : format.mesh)
    {
      names.push_back(format.name);
    }
  }
  return join(names);
}

// Builds a filter with one combined entry first, then one per format, separated by ";;". A single
// mesh format "D" with suffix "off" gives "Meshes (*.off *.OFF);;D (*.off *.OFF)".
std::string fileDialogFilter(Kind kind)
{
  std::string all;
  std::string each;
  for (const Format& format : formats())
  {
    if (!(kind == Kind::points ? format.points : format.mesh))
    {
      continue;
    }
    std::string patterns;
    for (const std::string& suffix : format.suffixes)
    {
      std::string upper = suffix;
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      patterns += (patterns.empty() ? "*." : " *.") + suffix + " *." + upper;
    }
    all += (all.empty() ? "" : " ") + patterns;
    each += ";;" + format.description + " (" + patterns + ")";
  }
  return std::string(kind == Kind::points ? "Scans" : "Meshes") + " (" + all + ")" + each;
}
} // namespace partfile
