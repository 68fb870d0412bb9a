#include "DrawnText.h"

namespace scenovis
{

namespace
{

/// The UTF-16 index just past the first `characters` characters of `text`, or -1 when it has no
/// more than that many. A high surrogate with its low one counts as one character; an unpaired
/// surrogate counts as one (UTF-8 conversion replaces it).
int indexPastCharacters(const QString& text, int characters)
{
  int index = 0;
  for (int counted = 0; counted < characters; ++counted)
  {
    if (index >= text.size())
    {
      return -1;
    }
    const bool pair = text.at(index).isHighSurrogate() && index + 1 < text.size() &&
                      text.at(index + 1).isLowSurrogate();
    index += pair ? 2 : 1;
  }
  return index < text.size() ? index : -1;
}

} // namespace

QByteArray drawnTextUtf8(const QString& text)
{
  // Only a string of more than longestDrawnText characters has a character past the limit.
  if (indexPastCharacters(text, longestDrawnText) < 0)
  {
    return text.toUtf8();
  }
  const int kept = indexPastCharacters(text, longestDrawnText - 1);
  return (text.left(kept) + QChar(0x2026)).toUtf8();
}

} // namespace scenovis
