/*
 * Splits a file into lines inside one buffer: next() searches the unread bytes between position
 * and filled, and calls refill() when they hold no line end. Once state leaves reading, it stays
 * so and next() keeps returning false.
 */
#include "BoundedLineReader.h"

#include <algorithm>
#include <cstring>

namespace scenovis
{

// At least one byte, since refill() grows the buffer by doubling and zero would stay zero.
BoundedLineReader::BoundedLineReader(std::FILE* file, std::size_t bufferSize, const char* initial,
                                     std::size_t initialSize)
    : file(file), buffer(std::max({bufferSize, initialSize, std::size_t(1)}))
{
  if (initialSize)
  {
    std::memcpy(buffer.data(), initial, initialSize);
    filled = initialSize;
  }
}

bool BoundedLineReader::next(const char*& begin, const char*& end)
{
  if (state != Status::reading)
  {
    return false;
  }
  for (;;)
  {
    const char* start = buffer.data() + position;
    const auto* lineEnd = static_cast<const char*>(std::memchr(start, '\n', filled - position));
    // At the end of the file the remaining bytes count as a line without a line feed: "a\r\nb"
    // gives "a", then "b", then the end.
    if (lineEnd || (atEnd && position != filled))
    {
      const char* stop = lineEnd ? lineEnd : buffer.data() + filled;
      position = std::size_t(stop - buffer.data()) + (lineEnd ? 1 : 0);
      if (stop != start && stop[-1] == '\r')
      {
        --stop;
      }
      ++lines;
      begin = start;
      end = stop;
      return true;
    }
    if (atEnd)
    {
      state = Status::end;
      return false;
    }
    if (!refill())
    {
      return false;
    }
  }
}

bool BoundedLineReader::refill()
{
  if (position == 0 && filled == buffer.size())
  {
    // One line fills the buffer. No line of a mesh file needs more than a few hundred bytes; a
    // file without line feeds (or /dev/zero) must not grow it without end.
    if (buffer.size() >= maxLineLength)
    {
      state = Status::lineTooLong;
      return false;
    }
    buffer.resize(std::min(2 * buffer.size(), maxLineLength));
  }
  // Moving the unread tail to the front overwrites lines returned earlier. It also leaves room for
  // fread, which could not reach the end of the file with a request for zero bytes.
  std::memmove(buffer.data(), buffer.data() + position, filled - position);
  filled -= position;
  position = 0;
  filled += std::fread(buffer.data() + filled, 1, buffer.size() - filled, file);
  if (std::ferror(file))
  {
    state = Status::readError;
    return false;
  }
  atEnd = std::feof(file) != 0;
  return true;
}

} // namespace scenovis
