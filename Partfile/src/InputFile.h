#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace partfile
{
class ReadContext;

/// The one way the library opens a file: O_RDONLY | O_NONBLOCK | O_CLOEXEC, then fstat on the
/// descriptor it holds, so that what is checked is what is read (no path is looked up twice). A
/// FIFO without a writer opens at once and reads as empty; a directory is refused. Reads wait
/// with poll() in slices of at most 100 ms and check the context's cancel flag between them.
/// Not copyable; closes its descriptor when destroyed.
class InputFile
{
public:
  /// Opens `context.path()`. On failure, `ok()` is false and `error()` is the message.
  explicit InputFile(ReadContext& context);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool ok() const { return descriptor >= 0; }
  const std::string& error() const { return failure; }

  /// True for a regular file, whose size() is known; false for pipes and devices.
  bool regular() const { return isRegular; }
  /// The size fstat gave for a regular file; 0 for others.
  std::uint64_t size() const { return bytes; }

  /// The file's first bytes, up to 4096 (fewer for a shorter file), read once; read() returns
  /// them again before it reads on, so that a pipe can be examined too. Throws ReadFailure.
  const std::string& head();

  /// Reads up to `count` bytes at the current position into `out`; returns the bytes read, 0 at
  /// the end. Throws ReadFailure (read error, cancel) naming the file.
  std::size_t read(void* out, std::size_t count);
  /// Reads up to `count` bytes at `offset` (regular files only) without moving the position.
  std::size_t readAt(std::uint64_t offset, void* out, std::size_t count);

  /// The whole content, for readers that parse from memory. A regular file is read up to
  /// min(size(), limit) bytes; another file up to the context's maxStreamBytes, beyond which it
  /// is refused. Reports progress as it reads. Throws ReadFailure.
  std::string readAll(std::uint64_t limit = ~std::uint64_t(0));

  /// Given the first bytes of a file, how many leading bytes its parser can use at most: past a
  /// line too long for it, past the end of a binary body, nothing more helps.
  using ReadLimit = std::function<std::uint64_t(std::string_view prefix)>;
  /// The content as readAll gives it, but asking `limit` about the bytes read each time they
  /// have doubled (from 64 KiB on) and stopping where it says, so that /dev/zero read as a text
  /// format ends at its first overlong line, not at maxStreamBytes.
  std::string readAll(const ReadLimit& limit);

  int fd() const { return descriptor; }

private:
  std::string readStream(std::uint64_t limit, const ReadLimit* probe);

  ReadContext& context;
  int descriptor = -1;
  bool isRegular = false;
  std::uint64_t bytes = 0;
  std::string failure;
  std::string start;           // what head() read
  std::size_t startUnread = 0; // bytes of `start` that read() has not returned yet
  bool headRead = false;
};
} // namespace partfile
