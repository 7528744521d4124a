#include "ui/style/theme.h"

#include <algorithm>
#include <cmath>

namespace ravikhub {

// The translucent selection fill in styleSheet() repeats these two colours as decimals, so a
// change here must be made there too.
QColor Theme::accentColor(bool dark)
{
    return dark ? QColor(0x80, 0xcb, 0xc4) : QColor(0x00, 0x69, 0x5c);
}

QColor Theme::iconColor(bool dark)
{
    return dark ? QColor(0xe6, 0xe6, 0xe6) : QColor(0x30, 0x30, 0x30);
}

namespace {
double relativeLuminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}
} // namespace

double Theme::contrastRatio(const QColor &a, const QColor &b)
{
    const double x = relativeLuminance(a), y = relativeLuminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QColor Theme::readableTextOn(const QColor &background)
{
    const QColor black(Qt::black), white(Qt::white);
    return contrastRatio(black, background) > contrastRatio(white, background) ? black : white;
}

bool Theme::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Base).lightness() < 128;
}

QColor Theme::errorTextColor(bool dark)
{
    return dark ? QColor(0xef, 0x9a, 0x9a) : QColor(0xc6, 0x28, 0x28);
}

QColor Theme::warningTextColor(bool dark)
{
    return dark ? QColor(0xff, 0xcc, 0x80) : QColor(0x9a, 0x5b, 0x00);
}

// Every text colour reaches 4.5:1 (WCAG AA) against the background it is drawn on, disabled
// texts included: tests/test_contrast.cpp checks each pair the views use.
QPalette Theme::palette(bool dark)
{
    QPalette p;
    if (!dark) {
        p.setColor(QPalette::Window, QColor(0xfa, 0xfa, 0xfa));
        p.setColor(QPalette::WindowText, QColor(0x1f, 0x1f, 0x1f));
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::AlternateBase, QColor(0xf2, 0xf4, 0xf4));
        p.setColor(QPalette::Text, QColor(0x1f, 0x1f, 0x1f));
        p.setColor(QPalette::Button, QColor(0xee, 0xf1, 0xf1));
        p.setColor(QPalette::ButtonText, QColor(0x1f, 0x1f, 0x1f));
        p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe8));
        p.setColor(QPalette::ToolTipText, Qt::black);
        p.setColor(QPalette::PlaceholderText, QColor(0x6b, 0x6b, 0x6b));
        p.setColor(QPalette::Highlight, accentColor(false));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Link, QColor(0x15, 0x65, 0xc0));
        p.setColor(QPalette::Mid, QColor(0xc8, 0xc8, 0xc8));
        p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6b, 0x6b, 0x6b));
        p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6b, 0x6b, 0x6b));
        p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6b, 0x6b, 0x6b));
    } else {
        p.setColor(QPalette::Window, QColor(0x12, 0x12, 0x12));
        p.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
        p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        p.setColor(QPalette::AlternateBase, QColor(0x26, 0x28, 0x28));
        p.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
        p.setColor(QPalette::Button, QColor(0x2a, 0x2d, 0x2d));
        p.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
        p.setColor(QPalette::ToolTipBase, QColor(0x33, 0x33, 0x33));
        p.setColor(QPalette::ToolTipText, QColor(0xf0, 0xf0, 0xf0));
        p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
        p.setColor(QPalette::Highlight, accentColor(true));
        p.setColor(QPalette::HighlightedText, Qt::black);
        p.setColor(QPalette::Link, QColor(0x90, 0xca, 0xf9));
        p.setColor(QPalette::Light, QColor(0x3a, 0x3a, 0x3a));
        p.setColor(QPalette::Midlight, QColor(0x30, 0x30, 0x30));
        p.setColor(QPalette::Mid, QColor(0x44, 0x44, 0x44));
        p.setColor(QPalette::Dark, QColor(0x0a, 0x0a, 0x0a));
        p.setColor(QPalette::Shadow, Qt::black);
        p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9a, 0x9a, 0x9a));
        p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9a, 0x9a, 0x9a));
        p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9a, 0x9a, 0x9a));
    }
    return p;
}

Theme::ShellColours Theme::shellColours(bool dark)
{
    if (dark)
        return {QColor(0x1f, 0x24, 0x24), QColor(0xe6, 0xe6, 0xe6), QColor(0x2a, 0x2d, 0x2d), QColor::fromRgbF(1, 1, 1, 0.08f),
                QColor::fromRgbF(128 / 255.0f, 203 / 255.0f, 196 / 255.0f, 0.22f)};
    return {QColor(0xe0, 0xf2, 0xf1), QColor(0x1f, 0x1f, 0x1f), QColor(Qt::white), QColor::fromRgbF(0, 0, 0, 0.06f),
            QColor::fromRgbF(0, 105 / 255.0f, 92 / 255.0f, 0.14f)};
}

namespace {
QString css(const QColor &colour)
{
    if (colour.alpha() == 255)
        return colour.name();
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(QString::number(colour.red()), QString::number(colour.green()), QString::number(colour.blue()),
             QString::number(colour.alphaF(), 'f', 2));
}
} // namespace

QString Theme::styleSheet(bool dark)
{
    const ShellColours colours = shellColours(dark);
    const QString bar = css(colours.bar);
    const QString barText = css(colours.barText);
    const QString card = css(colours.card);
    const QString hover = css(colours.hover);
    const QString accent = accentColor(dark).name();
    const QString selected = css(colours.selected);
    return QStringLiteral(
               "#titleBar, #bottomNav { background: %1; }"
               "#titleLabel { color: %2; font-size: 15pt; font-weight: 600; }"
               "#titleBar QToolButton { border: none; border-radius: 20px; color: %2; font-size: 16pt; }"
               "#titleBar QToolButton:hover { background: %4; }"
               "#bottomNav QToolButton { border: none; border-radius: 12px; color: %2; padding: 4px 8px; }"
               "#bottomNav QToolButton:hover { background: %4; }"
               "#bottomNav QToolButton:checked { background: %6; color: %5; font-weight: 600; }"
               "#drawerPanel { background: %3; }"
               "#drawerPanel QPushButton { border: none; border-radius: 8px; padding: 8px 12px; text-align: left; color: %2; }"
               "#drawerPanel QPushButton:hover { background: %4; }"
               "#drawerVersion { color: %2; padding: 8px 12px; }"
               "#dialogCard { background: %3; border-radius: 12px; border: none; }"
               "#dialogTitle, #dialogMessage { color: %2; }"
               "#dialogCard QPushButton { color: %5; font-weight: 600; padding: 6px 14px; border: none; border-radius: 6px; }"
               "#dialogCard QPushButton:hover { background: %4; }")
        .arg(bar, barText, card, hover, accent, selected);
}

} // namespace ravikhub
