#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

/// An --initial file that cannot be used; the message names the file.
struct InitialPoseError : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

/// The longest --initial file read: twelve numbers with comments fit many times over.
constexpr std::size_t maxInitialPoseBytes = 64 * 1024;

/// Parses twelve finite numbers, the rows of [R | t], separated by white space or commas; `#`
/// starts a comment to the end of its line. Each is read as the nearest float: a value below
/// float's normal range becomes a subnormal or zero, one beyond its range is refused. `name` goes
/// into the message of the error thrown for anything else, with the offending token quoted as
/// pointfile::excerpt quotes file bytes. Whether R is a rotation is the registration's check.
std::array<float, 12> parseInitialPose(const std::string& text, const std::string& name);

/// Reads at most maxInitialPoseBytes of `path` (a larger file, or one that does not end, is
/// refused) and parses it.
std::array<float, 12> readInitialPose(const std::string& path);
