#pragma once
// Text the viewer draws from a host's string, kept to a length that lays out in a frame: VTK
// shapes and rasterises the whole string in every frame, and a megabyte title takes half a
// minute and a gigabyte.

#include <QByteArray>
#include <QString>

namespace scenovis
{

/// The most characters (Unicode code points) of a host's string that the viewer draws.
constexpr int longestDrawnText = 256;

/// `text` as the UTF-8 that VTK's text properties take, whole when it has at most
/// longestDrawnText characters, else its first longestDrawnText - 1 followed by an ellipsis
/// (U+2026). The cut falls between characters, never inside a surrogate pair or a UTF-8
/// sequence, and only the part kept is converted.
QByteArray drawnTextUtf8(const QString& text);

} // namespace scenovis
