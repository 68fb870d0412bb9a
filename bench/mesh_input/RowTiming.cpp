/*
 * Times work on the steady clock, reads files in bulk as a baseline, and prints aligned result
 * rows. The functions share no state, and failed file access is reported as zero or a short count.
 */
#include "RowTiming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace rowtiming
{
double best(int runs, const std::function<void()>& work)
{
  // Larger than any real run, so the first one replaces it; with no runs it is returned as is.
  double fastest = 1e300;
  for (int r = 0; r < runs; ++r)
  {
    const auto start = std::chrono::steady_clock::now();
    work();
    fastest = std::min(
        fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return fastest;
}

std::size_t pageCacheRead(const std::string& path)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info
  {
  };
  if (fd < 0 || ::fstat(fd, &info) != 0)
  {
    if (fd >= 0)
    {
      ::close(fd);
    }
    return 0;
  }
  // Allocating and zeroing this buffer falls within the caller's timing.
  std::string bytes(std::size_t(info.st_size), '\0');
  std::size_t done = 0;
  // read may deliver less than asked, so it continues from where the last call stopped.
  while (done < bytes.size())
  {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got <= 0)
    {
      break;
    }
    done += std::size_t(got);
  }
  ::close(fd);
  return done;
}

double megabytes(const std::string& path)
{
  struct stat info
  {
  };
  return ::stat(path.c_str(), &info) == 0 ? double(info.st_size) / 1e6 : 0.0;
}

void row(const char* what, double mb, double s, const std::string& note)
{
  std::printf("  %-38s %8.1f MB %8.3f s %8.1f MB/s  %s\n", what, mb, s, mb / s, note.c_str());
}
} // namespace rowtiming
