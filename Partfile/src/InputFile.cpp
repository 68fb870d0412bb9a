#include "InputFile.h"

#include "ReadContext.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace partfile
{
namespace
{
// How long one wait for a slow pipe lasts before the cancel flag is looked at again.
constexpr int pollSliceMs = 100;
constexpr std::size_t chunkBytes = std::size_t(1) << 20;
} // namespace

InputFile::InputFile(ReadContext& context) : context(context)
{
  const std::string& path = context.path();
  // O_NONBLOCK: opening a FIFO must not wait for a writer. fstat on the descriptor, not stat on
  // the path, so that the file checked is the file read.
  int fd = -1;
  do
  {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
  {
    const int code = errno;
    failure = context.message(code == ENOENT
                                  ? std::string("not found")
                                  : std::string("cannot be opened (") + std::strerror(code) + ")");
    return;
  }
  struct stat info
  {
  };
  if (::fstat(fd, &info) != 0)
  {
    failure = context.message(std::string("cannot be examined (") + std::strerror(errno) + ")");
    ::close(fd);
    return;
  }
  if (S_ISDIR(info.st_mode))
  {
    failure = context.message("is a directory");
    ::close(fd);
    return;
  }
  isRegular = S_ISREG(info.st_mode);
  bytes = isRegular ? std::uint64_t(info.st_size) : 0;
  descriptor = fd;
}

InputFile::~InputFile()
{
  if (descriptor >= 0)
  {
    ::close(descriptor);
  }
}

const std::string& InputFile::head()
{
  if (headRead)
  {
    return start;
  }
  headRead = true;
  start.resize(4096);
  std::size_t got = 0;
  if (isRegular)
  {
    got = readAt(0, start.data(), start.size());
  }
  else
  {
    while (got < start.size())
    {
      const std::size_t part = read(start.data() + got, start.size() - got);
      if (part == 0)
      {
        break;
      }
      got += part;
    }
  }
  start.resize(got);
  startUnread = got;
  return start;
}

std::size_t InputFile::read(void* out, std::size_t count)
{
  if (startUnread > 0 && count > 0)
  {
    const std::size_t from = start.size() - startUnread;
    const std::size_t part = std::min(count, startUnread);
    std::memcpy(out, start.data() + from, part);
    startUnread -= part;
    if (isRegular && startUnread == 0)
    {
      // The position of a regular file stayed at 0: head() used pread.
      ::lseek(descriptor, off_t(start.size()), SEEK_SET);
    }
    return part;
  }
  for (;;)
  {
    context.checkCancel();
    const ssize_t got = ::read(descriptor, out, count);
    if (got >= 0)
    {
      return std::size_t(got);
    }
    if (errno == EINTR)
    {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
    {
      // A pipe or device with nothing yet: wait in slices, so that cancel is seen.
      pollfd wait{descriptor, POLLIN, 0};
      ::poll(&wait, 1, pollSliceMs);
      continue;
    }
    throw ReadFailure(
        context.message(std::string("could not be read (") + std::strerror(errno) + ")"));
  }
}

std::size_t InputFile::readAt(std::uint64_t offset, void* out, std::size_t count)
{
  std::size_t done = 0;
  char* to = static_cast<char*>(out);
  while (done < count)
  {
    context.checkCancel();
    const ssize_t got = ::pread(descriptor, to + done, count - done, off_t(offset + done));
    if (got == 0)
    {
      break;
    }
    if (got < 0)
    {
      if (errno == EINTR)
      {
        continue;
      }
      throw ReadFailure(
          context.message(std::string("could not be read (") + std::strerror(errno) + ")"));
    }
    done += std::size_t(got);
  }
  return done;
}

std::string InputFile::readAll(std::uint64_t limit)
{
  if (isRegular)
  {
    std::string content;
    // The size is what fstat said; a file that grows meanwhile is read as it was, one that
    // shrinks ends early and its parser sees the shorter content.
    const std::uint64_t want = std::min(bytes, limit);
    if (want > std::uint64_t(content.max_size()))
    {
      throw ReadFailure(context.message("is too large to be read into memory"));
    }
    content.resize(std::size_t(want));
    std::size_t done = 0;
    while (done < want)
    {
      const std::size_t part = std::size_t(std::min<std::uint64_t>(chunkBytes, want - done));
      const std::size_t got = readAt(done, content.data() + done, part);
      done += got;
      context.step(done, want);
      if (got < part)
      {
        break;
      }
    }
    content.resize(done);
    return content;
  }
  return readStream(limit, nullptr);
}

std::string InputFile::readAll(const ReadLimit& limit)
{
  if (isRegular)
  {
    // The limit needs the first bytes; asking it once on them settles a binary body's length.
    const std::string& first = head();
    const std::uint64_t usable = limit ? limit(first) : ~std::uint64_t(0);
    if (usable <= first.size())
    {
      return first.substr(0, std::size_t(usable));
    }
    std::string content = readAll(usable);
    return content;
  }
  return readStream(~std::uint64_t(0), limit ? &limit : nullptr);
}

std::string InputFile::readStream(std::uint64_t limit, const ReadLimit* probe)
{
  const std::uint64_t cap = context.options().maxStreamBytes;
  std::string content;
  std::size_t nextProbe = std::size_t(64) << 10;
  std::vector<char> chunk(chunkBytes);
  for (;;)
  {
    const std::size_t got = read(chunk.data(), chunk.size());
    if (got == 0)
    {
      break;
    }
    if (content.size() + got > cap)
    {
      throw ReadFailure(context.message("is not a regular file and holds more than " +
                                        std::to_string(cap >> 20) + " MiB"));
    }
    content.append(chunk.data(), got);
    if (probe && content.size() >= nextProbe)
    {
      limit = std::min(limit, (*probe)(content));
      nextProbe = 2 * content.size();
    }
    if (content.size() >= limit)
    {
      content.resize(std::size_t(limit));
      break;
    }
    context.step(content.size(), cap);
  }
  return content;
}
} // namespace partfile
