#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace ravikhub {

/// Icons drawn from the Material icon font. When the font is not installed every icon is
/// null and callers show their text alone (or `fallbackText`).
class MaterialIcon {
public:
    enum Glyph : char16_t {
        Home = 0xe88a,
        Hub = 0xe9f4,
        Router = 0xe328,
        Assessment = 0xe85c,
        EventNote = 0xe616,
        Language = 0xe894,
        Update = 0xe923,
        Menu = 0xe5d2,
        LightMode = 0xe518, ///< the sun
        DarkMode = 0xe51c,  ///< the moon
        Search = 0xe8b6,
        Upload = 0xf09b,
        Add = 0xe145,
        Save = 0xe161,
        CheckCircle = 0xe86c,
        Download = 0xf090,
    };

    /// True when the icon font could be loaded.
    static bool isAvailable();
    /// The font family of the icon font; empty when it is missing.
    static QString family();
    /// The glyph drawn in `color` at `size` pixels (a null icon without the font).
    static QIcon icon(Glyph glyph, const QColor &color, int size = 24);
    /// A plain-text stand-in for the few glyphs that have one.
    static QString fallbackText(Glyph glyph);
};

/// The glyph with this code point; see MaterialIcon::icon.
inline QIcon materialIcon(char16_t codePoint, const QColor &colour, int size = 20)
{
    return MaterialIcon::icon(static_cast<MaterialIcon::Glyph>(codePoint), colour, size);
}

namespace MaterialGlyph {
inline constexpr char16_t search = MaterialIcon::Search;
inline constexpr char16_t upload = MaterialIcon::Upload;
inline constexpr char16_t add = MaterialIcon::Add;
inline constexpr char16_t save = MaterialIcon::Save;
inline constexpr char16_t checkCircle = MaterialIcon::CheckCircle;
inline constexpr char16_t download = MaterialIcon::Download;
} // namespace MaterialGlyph

} // namespace ravikhub
