#pragma once

#include <Partfile/Partfile.h>

#include "PolygonTriangulation.h"
#include "TextScanning.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace partfile
{
class InputFile;
class ReadContext;

/// The Wavefront OBJ grammar that the mesh reader takes, one statement a line:
/// - `v x y z`, three finite numbers, then at most four more (w, or a colour r g b [a]), which
///   are checked to be numbers and not kept. Coordinates are read as float.
/// - `f` with three or more references `v`, `v/t`, `v//n`, `v/t/n`, `v/t/` or `v//`: 1-based
///   indices, negative ones counting back from the last vertex (texture coordinate, normal)
///   read before the statement, as vtkOBJReader resolves them. Every index of every slot is
///   checked against what the file has read so far; the texture and normal slots may be empty,
///   the vertex slot may not. Polygons are split as the OFF reader splits them, keeping their
///   winding.
/// - `l` and `p` are not kept, but their references are checked as those of `f`.
/// - `vt` and `vn` are counted for the references and otherwise skipped, as are `o`, `g`, `s`,
///   `usemtl`, `mtllib` and every other keyword (OBJ has dozens, and exporters add their own):
///   an unknown statement is ignored, whatever its length.
/// - A token starting with '#' comments out the rest of its line. A statement whose line ends
///   with a backslash (before any comment) goes on at the next line, the backslash reading as a
///   blank; comment lines do not go on.
/// Lines end with LF or CRLF; the last one may lack its line feed. A file without a vertex is
/// refused; one with vertices and no face gives them without triangles.
class ObjParser
{
public:
  /// `maxLineLength`: the longest line taken (ReadOptions::maxLineLength).
  explicit ObjParser(std::size_t maxLineLength);

  /// Parses `text`, the next whole lines of the file: it must end with a line feed unless it is
  /// the file's end. Reports to `context` (when given) at each line, as the bytes parsed of
  /// `total`; throws its ReadFailure on cancel, FormatError with the line for a fault.
  void parse(std::string_view text, ReadContext* context = nullptr, std::uint64_t total = 0);
  /// Bytes of text parsed so far.
  std::uint64_t bytesParsed() const { return consumed; }
  /// The mesh after the last text. Throws FormatError when the file has no vertex.
  Mesh finish();

private:
  enum class Statement
  {
    none,
    vertex,
    face,
    references, // l and p: checked, not kept
    ignored
  };

  void statementLine(std::string_view rest);
  void vertexTokens(std::string_view rest);
  void referenceTokens(std::string_view rest);
  void endStatement();
  std::uint32_t reference(std::string_view token);
  [[noreturn]] void refuseVertex() const;

  LineReader lines;
  Statement open = Statement::none;
  std::string_view current; // the line being parsed, for messages
  std::string continued;    // the start of the last line that ended in a backslash
  std::uint64_t consumed = 0;
  std::uint64_t textureCount = 0;
  std::uint64_t normalCount = 0;
  float coordinates[3] = {0, 0, 0};
  unsigned numbers = 0;               // of the open vertex statement
  std::vector<std::uint32_t> corners; // vertex indices of the open face statement
  std::vector<float> xyz;
  std::vector<std::uint32_t> triangles;
  polygontriangulation::Scratch scratch;
};

/// Parses a whole OBJ text held in memory (the fuzz target and the tests).
Mesh parseObj(std::string_view text, std::size_t maxLineLength = partfile::maxLineLength);

/// The row function of the reader table: the mesh of the open file, read once from its
/// descriptor in pieces of 1 MiB and parsed as they arrive, so that what is parsed is what was
/// opened, only a piece and a line are held besides the mesh, and progress follows the parse.
Mesh readObjMesh(InputFile& file, ReadContext& context);
/// readObjMesh with pieces of `pieceBytes` (at least 1), for the tests of the pieces' seams.
Mesh readObjMeshInPieces(InputFile& file, ReadContext& context, std::size_t pieceBytes);
} // namespace partfile
