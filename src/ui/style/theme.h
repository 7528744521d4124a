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
    /// The colours of the shell's own parts that the style sheet draws.
    struct ShellColours {
        QColor bar;      ///< title bar and navigation bar
        QColor barText;  ///< text on the bars, the drawer and the dialogs
        QColor card;     ///< drawer and dialogs
        QColor hover;    ///< laid over a bar or a card under the pointer (translucent)
        QColor selected; ///< laid over the bar behind the chosen destination (translucent)
    };
    static ShellColours shellColours(bool dark);
    /// The colour of icons on the shell's bars.
    static QColor iconColor(bool dark);
    /// The colour of the highlighted destination of the navigation bar.
    static QColor accentColor(bool dark);

    /// Whether `palette` is the dark look's (its base is dark).
    static bool isDark(const QPalette &palette);
    /// Text that reports a failure, and text that warns, on the palette's base and alternate
    /// base (both looks reach 4.5:1 there).
    static QColor errorTextColor(bool dark);
    static QColor warningTextColor(bool dark);

    /// The contrast ratio of two opaque colours by their relative luminance (WCAG 2): 1 to 21.
    static double contrastRatio(const QColor &a, const QColor &b);
    /// Black or white, whichever reads better on `background`.
    static QColor readableTextOn(const QColor &background);
};

} // namespace ravikhub
