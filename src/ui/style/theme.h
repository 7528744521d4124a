#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace ravikhub {

/// The two looks of the main window. Colours live in the palette, so pages drawn with
/// standard widgets follow the look without knowing about it; the style sheet only dresses
/// the shell's own parts (title bar, drawer, navigation bar, dialogs).
class Theme {
public:
    static QPalette palette(bool dark);
    static QString styleSheet(bool dark);
    /// The colour of icons on the shell's bars.
    static QColor iconColor(bool dark);
    /// The colour of the highlighted destination of the navigation bar.
    static QColor accentColor(bool dark);
};

} // namespace ravikhub
