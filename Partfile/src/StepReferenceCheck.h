#pragma once

#include <cstddef>
#include <string_view>

namespace partfile
{
/// How deep the entities of a STEP file may refer to one another. Valid files nest a few dozen
/// levels (a point in a curve in an edge in a loop in a face ... in an assembly).
constexpr std::size_t maxStepReferenceDepth = 400;

/// A check of a STEP file's instance references before OpenCASCADE parses it: OpenCASCADE 7.6
/// follows references by recursion already while it loads a file (its semantic check of an
/// edge loop walks oriented edges), so a reference to an undefined instance, a cycle or a
/// chain deeper than maxStepReferenceDepth overflows the stack inside it. Throws FormatError
/// naming the instance. Scans `text` once, skipping strings and comments; no recursion.
void checkStepReferences(std::string_view text);
} // namespace partfile
