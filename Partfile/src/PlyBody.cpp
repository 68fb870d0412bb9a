/*
 * Turns a Take into the last element index to read or to check.
 */
#include "PlyBody.h"

#include <algorithm>

namespace partfile::ply
{

std::size_t lastElementRead(const Header& header, Take take)
{
  if (take == Take::mesh && header.face != none)
  {
    // Faces may precede the vertices, so the later of the two decides.
    return std::max(header.vertex, header.face);
  }
  return header.vertex;
}

std::size_t lastElementChecked(const Header& header, Take take)
{
  return take == Take::mesh ? header.elements.size() - 1 : header.vertex;
}

} // namespace partfile::ply
