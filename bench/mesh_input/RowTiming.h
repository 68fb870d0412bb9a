#pragma once

#include <functional>
#include <string>

/// What the rows of the mesh-input benchmark that live in files of their own share: the timing,
/// the page-cache floor and the printed row.
namespace rowtiming
{
/// The fastest of `runs` calls of `work`, in seconds.
double best(int runs, const std::function<void()>& work);
/// Reads the file's bytes out of the page cache into memory of its own (the floor of any reader
/// of it); the bytes read.
std::size_t pageCacheRead(const std::string& path);
/// The file's size in MB (1e6 bytes); 0 when it is not there.
double megabytes(const std::string& path);
/// "  what  MB  s  MB/s  note" as the benchmark's other rows print it.
void row(const char* what, double mb, double s, const std::string& note = {});
} // namespace rowtiming
