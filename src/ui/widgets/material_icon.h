#pragma once

#include <QColor>
#include <QIcon>

namespace ravikhub {

/// An icon drawn from the Material Icons font by code point (e.g. 0xE8B6 "search"). Empty
/// when the font is not installed.
QIcon materialIcon(char16_t codePoint, const QColor &colour, int size = 20);

namespace MaterialGlyph {
inline constexpr char16_t search = 0xE8B6;
inline constexpr char16_t upload = 0xF09B;
inline constexpr char16_t add = 0xE145;
inline constexpr char16_t save = 0xE161;
inline constexpr char16_t checkCircle = 0xE86C;
inline constexpr char16_t download = 0xF090;
} // namespace MaterialGlyph

} // namespace ravikhub
