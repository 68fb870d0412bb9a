#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace scenovis
{

/// The lines of an open file, read through a buffer that no input can grow without end: a line
/// longer than maxLineLength stops the reading, as does a read error. Works on whatever fopen
/// opened, pipes and devices included, without knowing the size. Not thread-safe; the caller
/// keeps the file open and closes it.
class BoundedLineReader
{
public:
  /// A longer line stops the reading with Status::lineTooLong.
  static constexpr std::size_t maxLineLength = std::size_t(1) << 20;

  enum class Status
  {
    reading,
    end,
    lineTooLong,
    readError
  };

  /// `bufferSize` (at least 1) is there for tests that put line ends on buffer boundaries; the
  /// buffer grows up to maxLineLength for a longer line.
  /// `initial` holds bytes the caller already read from the file (a format check); they are the
  /// start of the first line.
  explicit BoundedLineReader(std::FILE* file, std::size_t bufferSize = maxLineLength,
                             const char* initial = nullptr, std::size_t initialSize = 0);

  /// The next line as [begin, end), without its line feed and a carriage return before it,
  /// valid until the next call. False at the end of the input or on an error (see status()).
  bool next(const char*& begin, const char*& end);

  Status status() const { return state; }
  /// The 1-based number of the line last returned; after lineTooLong, of the line before it.
  std::uint64_t lineNumber() const { return lines; }

private:
  bool refill();

  std::FILE* file;
  std::vector<char> buffer;
  std::size_t position = 0; // start of the unread bytes
  std::size_t filled = 0;   // end of the bytes in the buffer
  bool atEnd = false;
  Status state = Status::reading;
  std::uint64_t lines = 0;
};

} // namespace scenovis
