#pragma once

#include <string>

namespace partfile::test
{
/// A fresh directory for one test's files, removed with everything in it when destroyed.
class TempDir
{
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The path of `name` in the directory.
  std::string path(const std::string& name) const { return root + "/" + name; }
  /// Writes `content` to `name` and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

private:
  std::string root;
};

/// The bytes of the file at `path`; empty when it cannot be read.
std::string readFile(const std::string& path);
} // namespace partfile::test
