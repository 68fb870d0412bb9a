/*
 * Reads a file chunk by chunk into one string, asking the caller's limit now and then how many
 * leading bytes matter. The loop ends at the end of the file or once that many bytes are held, and
 * any surplus is cut off. Sizes come from what read returns, so pipes work like regular files.
 */
#include "PointFileLoader.h"

#include "PointFile.h"
#include "PointFileFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pointfile
{
namespace
{

// Owns the descriptor and closes it on every way out, including a throw. Copying is deleted
// because two owners would close it twice.
struct Descriptor
{
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor()
  {
    if (fd >= 0)
    {
      ::close(fd);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

constexpr std::size_t chunkBytes = std::size_t(1) << 20;
// The limit is asked again each time the bytes read have doubled, so that asking costs no more
// than reading twice.
constexpr std::size_t firstProbe = std::size_t(64) << 10;

} // namespace

std::string loadPointFile(const std::string& path, const ReadLimit& limit,
                          std::uint64_t streamLimit)
{
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0)
  {
    throw PointFileError("cannot open '" + path + "': " + std::strerror(errno));
  }
  struct stat info = {};
  if (::fstat(file.fd, &info) != 0)
  {
    throw PointFileError("error while reading '" + path + "'");
  }
  const bool regular = S_ISREG(info.st_mode);

  std::string bytes;
  if (regular)
  {
    bytes.reserve(std::size_t(std::min<std::uint64_t>(std::uint64_t(info.st_size), chunkBytes)));
  }
  std::uint64_t usable = unlimited;
  std::size_t nextProbe = firstProbe;
  while (bytes.size() < usable)
  {
    const std::size_t want =
        std::size_t(std::min<std::uint64_t>(chunkBytes, usable - bytes.size()));
    const std::size_t filled = bytes.size();
    bytes.resize(filled + want);
    const ssize_t got = ::read(file.fd, &bytes[filled], want);
    if (got < 0)
    {
      if (errno == EINTR)
      {
        // Drops the space added for the interrupted read; otherwise its zero bytes would stay in
        // the data.
        bytes.resize(filled);
        continue;
      }
      throw PointFileError("error while reading '" + path + "': " + std::strerror(errno));
    }
    bytes.resize(filled + std::size_t(got));
    if (got == 0)
    {
      break;
    }
    if (!regular && bytes.size() > streamLimit)
    {
      throw PointFileError(path + ": not a regular file, and longer than " +
                           std::to_string(streamLimit >> 20) + " MiB");
    }
    if (bytes.size() >= nextProbe)
    {
      // With full chunks the limit is asked at 1, 2, 4 MiB and so on. A file under 64 KiB is
      // returned whole without asking.
      usable = limit(bytes);
      nextProbe = 2 * bytes.size();
    }
  }
  if (bytes.size() > usable)
  {
    bytes.resize(std::size_t(usable));
  }
  return bytes;
}

} // namespace pointfile
