/*
 * Parses PLY bytes into points or a mesh, and works out from a prefix how much of a file is needed
 * for that. The parse functions go through parseContent, which reads the header and hands the
 * bytes after it to the ascii or binary body reader. The two file readers pass a limit function to
 * readAll first, then parse what it returned.
 */
#include "PlyFile.h"

#include "InputFile.h"
#include "PlyBody.h"
#include "PlyHeader.h"

namespace partfile
{
namespace
{

ply::Content parseContent(std::string_view bytes, ply::Take take, ReadContext* context)
{
  ply::Header header;
  ply::readHeader(bytes, true, header);
  // Zero vertices is an error for points only. header.vertex is a valid index here, since
  // readHeader throws when there is no vertex element.
  if (take != ply::Take::mesh && header.elements[header.vertex].count == 0)
  {
    throw FormatError("holds no points (element vertex 0)");
  }
  if (take == ply::Take::mesh)
  {
    // Sets header.face, which lastElementRead consults, so it has to come before the body is read.
    ply::findFaceIndices(header);
  }
  const std::string_view body = bytes.substr(header.dataOffset);
  return header.format == ply::Encoding::ascii ? ply::readAsciiBody(header, body, take, context)
                                               : ply::readBinaryBody(header, body, take, context);
}

std::uint64_t readLimit(std::string_view prefix, ply::Take take)
{
  ply::Header header;
  std::uint64_t limit = unlimited;
  if (!headerOrLimit(prefix, header, ply::readHeader, limit))
  {
    return limit;
  }
  if (header.format == ply::Encoding::ascii)
  {
    // Ascii records have no fixed size, so the counts give no end to read to.
    return hasOverlongLine(prefix.substr(header.dataOffset)) ? prefix.size() : unlimited;
  }
  // Without lists up to the last element checked its end is known; with them, only the stream
  // bound applies.
  std::uint64_t end = header.dataOffset;
  for (std::size_t e = 0; e <= ply::lastElementChecked(header, take); ++e)
  {
    const ply::Element& element = header.elements[e];
    for (const ply::Property& p : element.properties)
    {
      if (p.list)
      {
        return unlimited;
      }
    }
    std::uint64_t bytes = 0;
    // Without lists minRecordBytes is the exact record size: 10 vertices of three floats after a
    // 200-byte header end at 200 + 10 * 12 = 320. A sum beyond 64 bits gives no usable end.
    if (__builtin_mul_overflow(element.count, ply::minRecordBytes(element), &bytes) ||
        __builtin_add_overflow(end, bytes, &end))
    {
      return unlimited;
    }
  }
  return end;
}

} // namespace

Coordinates parsePly(std::string_view bytes)
{
  return parseContent(bytes, ply::Take::points, nullptr).xyz;
}

PointSet parsePlyPoints(std::string_view bytes, ReadContext* context, bool inDouble)
{
  ply::Content content =
      parseContent(bytes, inDouble ? ply::Take::pointsInDouble : ply::Take::points, context);
  PointSet points;
  points.xyz = std::move(content.xyz);
  points.xyzDouble = std::move(content.xyzDouble);
  points.normals = std::move(content.normals);
  return points;
}

Mesh parsePlyMesh(std::string_view bytes, ReadContext* context)
{
  ply::Content content = parseContent(bytes, ply::Take::mesh, context);
  Mesh mesh;
  mesh.xyz = std::move(content.xyz);
  mesh.triangles = std::move(content.triangles);
  return mesh;
}

std::uint64_t plyReadLimit(std::string_view prefix)
{
  return readLimit(prefix, ply::Take::points);
}

std::uint64_t plyMeshReadLimit(std::string_view prefix)
{
  return readLimit(prefix, ply::Take::mesh);
}

PointSet readPlyPoints(InputFile& file, ReadContext& context)
{
  // The read of the file, then its parse, as one rising progress.
  context.phase(0, 0.3);
  const std::string bytes = file.readAll(plyReadLimit);
  context.checkCancel();
  context.phase(0.3, 1);
  return parsePlyPoints(bytes, &context, context.options().doubleCoordinates);
}

Mesh readPlyMesh(InputFile& file, ReadContext& context)
{
  // The read of the file, then its parse, as one rising progress.
  context.phase(0, 0.3);
  const std::string bytes = file.readAll(plyMeshReadLimit);
  context.checkCancel();
  context.phase(0.3, 1);
  return parsePlyMesh(bytes, &context);
}

bool looksLikePly(std::string_view head)
{
  // The line end is part of the match, so text that starts with "plywood" is not taken for a PLY
  // file.
  return head.rfind("ply\n", 0) == 0 || head.rfind("ply\r\n", 0) == 0;
}

} // namespace partfile
