/*
 * Gives a test its own directory under the system's temporary path, and writes and reads whole
 * files in binary mode.
 */
#include "TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace partfile::test
{
TempDir::TempDir()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "partfile-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
  if (!::mkdtemp(pattern.data()))
  {
    throw std::runtime_error("mkdtemp failed");
  }
  root = pattern;
}

TempDir::~TempDir()
{
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const
{
  const std::string file = path(name);
  // The temporary stream closes at the end of this statement, before the path is returned.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::string readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
} // namespace partfile::test
