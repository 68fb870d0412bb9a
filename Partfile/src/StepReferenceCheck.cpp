#include "StepReferenceCheck.h"

#include "ReadContext.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace partfile
{
namespace
{
constexpr std::uint32_t none = ~std::uint32_t(0);

struct References
{
  std::vector<std::uint64_t> ids;                             // instance number by index
  std::vector<std::pair<std::uint32_t, std::uint64_t>> edges; // from index, to number
  std::unordered_map<std::uint64_t, std::uint32_t> index;     // instance number -> index
};

bool digit(char c)
{
  return c >= '0' && c <= '9';
}
bool blank(char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads "#<digits>" at `at` (on '#'); returns the number, `at` past it; false when no digits.
bool instanceNumber(std::string_view text, std::size_t& at, std::uint64_t& number)
{
  std::size_t i = at + 1;
  number = 0;
  const std::size_t first = i;
  while (i < text.size() && digit(text[i]))
  {
    if (i - first >= 18)
    {
      throw FormatError("has an instance number of more than 18 digits");
    }
    number = number * 10 + std::uint64_t(text[i] - '0');
    ++i;
  }
  if (i == first)
  {
    return false;
  }
  at = i;
  return true;
}

// After a string's closing quote at `at - 1`: blanks, then ',' or ')'.
bool endsString(std::string_view text, std::size_t at)
{
  while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r'))
  {
    ++at;
  }
  return at < text.size() && (text[at] == ',' || text[at] == ')');
}

References scan(std::string_view text)
{
  References refs;
  std::uint32_t current = none;
  bool statementStart = true;
  for (std::size_t i = 0; i < text.size();)
  {
    const char c = text[i];
    if (c == '\'')
    {
      // A string, ended as OpenCASCADE's scanner ends it: by the first quote that blanks and
      // then a comma or a closing parenthesis follow. Any other quote, a doubled one included,
      // and line ends belong to the string; ending it elsewhere would hide references from
      // this check that OpenCASCADE then follows.
      ++i;
      while (i < text.size() && !(text[i] == '\'' && endsString(text, i + 1)))
      {
        ++i;
      }
      ++i;
      statementStart = false;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*')
    {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      continue;
    }
    if (blank(c))
    {
      ++i;
      continue;
    }
    if (c == ';')
    {
      current = none;
      statementStart = true;
      ++i;
      continue;
    }
    if (c == '#')
    {
      std::uint64_t number = 0;
      std::size_t after = i;
      if (!instanceNumber(text, after, number))
      {
        ++i;
        statementStart = false;
        continue;
      }
      std::size_t j = after;
      while (j < text.size() && blank(text[j]))
      {
        ++j;
      }
      if (statementStart && j < text.size() && text[j] == '=')
      {
        const auto added = refs.index.emplace(number, std::uint32_t(refs.ids.size()));
        if (!added.second)
        {
          throw FormatError("defines instance #" + std::to_string(number) + " twice");
        }
        current = added.first->second;
        refs.ids.push_back(number);
        i = j + 1;
      }
      else
      {
        if (current != none)
        {
          refs.edges.emplace_back(current, number);
        }
        i = after;
      }
      statementStart = false;
      continue;
    }
    statementStart = false;
    ++i;
  }
  return refs;
}
} // namespace

void checkStepReferences(std::string_view text)
{
  References refs = scan(text);
  const std::size_t count = refs.ids.size();
  if (count >= none)
  {
    throw FormatError("holds more instances than can be checked");
  }
  // The references of each instance, as offsets into one array.
  std::vector<std::uint32_t> offsets(count + 1, 0), targets(refs.edges.size());
  for (const auto& edge : refs.edges)
  {
    ++offsets[edge.first + 1];
  }
  for (std::size_t n = 0; n < count; ++n)
  {
    offsets[n + 1] += offsets[n];
  }
  std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
  for (const auto& edge : refs.edges)
  {
    const auto found = refs.index.find(edge.second);
    if (found == refs.index.end())
    {
      throw FormatError("refers to instance #" + std::to_string(edge.second) +
                        ", which it does not define (in #" + std::to_string(refs.ids[edge.first]) +
                        ")");
    }
    targets[fill[edge.first]++] = found->second;
  }
  std::vector<std::pair<std::uint32_t, std::uint64_t>>().swap(refs.edges);

  // depth: 0 not seen, -1 on the walked path, else the longest chain from the instance.
  std::vector<int> depth(count, 0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> path; // instance, next reference
  const auto tooDeep = [&](std::uint32_t at)
  {
    return FormatError("nests its instances more than " + std::to_string(maxStepReferenceDepth) +
                       " deep, at #" + std::to_string(refs.ids[at]));
  };
  for (std::uint32_t root = 0; root < count; ++root)
  {
    if (depth[root] != 0)
    {
      continue;
    }
    depth[root] = -1;
    path.emplace_back(root, offsets[root]);
    while (!path.empty())
    {
      auto& [node, next] = path.back();
      if (next == offsets[node + 1])
      {
        int deepest = 0;
        for (std::uint32_t e = offsets[node]; e < offsets[node + 1]; ++e)
        {
          deepest = std::max(deepest, depth[targets[e]]);
        }
        if (std::size_t(deepest) + 1 > maxStepReferenceDepth)
        {
          throw tooDeep(node);
        }
        depth[node] = deepest + 1;
        path.pop_back();
        continue;
      }
      const std::uint32_t child = targets[next++];
      if (depth[child] == -1)
      {
        throw FormatError("holds a cycle of references through #" +
                          std::to_string(refs.ids[child]));
      }
      if (depth[child] == 0)
      {
        if (path.size() >= maxStepReferenceDepth)
        {
          throw tooDeep(child);
        }
        depth[child] = -1;
        path.emplace_back(child, offsets[child]); // `node` and `next` are not used past here
      }
    }
  }
}
} // namespace partfile
