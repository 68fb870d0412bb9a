#pragma once

// The check of a refused read that the readers' rejection tables share: the message, and no data
// beside it.

#include "TestFiles.h"

#include <Partfile/Partfile.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace partfile::test
{
/// Expects `mesh` refused with exactly `message`, its arrays empty.
inline void expectRefused(const Mesh& mesh, const std::string& message)
{
  EXPECT_FALSE(mesh.ok());
  EXPECT_EQ(mesh.error(), message);
  EXPECT_TRUE(mesh.xyz.empty());
  EXPECT_TRUE(mesh.triangles.empty());
}

/// Expects `mesh` refused with a message that begins with `start` (the rest is OpenCASCADE's or
/// the system's words), its arrays empty.
inline void expectRefusedStartingWith(const Mesh& mesh, const std::string& start)
{
  EXPECT_FALSE(mesh.ok());
  EXPECT_EQ(mesh.error().rfind(start, 0), 0u) << mesh.error();
  EXPECT_TRUE(mesh.xyz.empty());
  EXPECT_TRUE(mesh.triangles.empty());
}

/// `message` with its "NAME" replaced by `path`: the tables write their messages before the
/// test makes the file.
inline std::string naming(std::string message, const std::string& path)
{
  const std::size_t at = message.find("NAME");
  return at == std::string::npos ? message : message.replace(at, 4, path);
}
/// A row of a rejection table: the file's bytes, and its message after "File <path>".
struct Refusal
{
  const char* name;
  std::string bytes;
  std::string message;
};

/// Writes each row's bytes to `fileName` in `dir`, reads the file with readMesh at its defaults
/// and expects it refused with "File <path>" and the row's message.
inline void expectRefusals(const TempDir& dir, const std::string& fileName,
                           const std::vector<Refusal>& rows)
{
  for (const Refusal& row : rows)
  {
    SCOPED_TRACE(row.name);
    const std::string path = dir.write(fileName, row.bytes);
    expectRefused(readMesh(path), "File " + path + row.message);
  }
}
} // namespace partfile::test
