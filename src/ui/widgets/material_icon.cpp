/*
 * Finds and loads an icon font once, then paints single glyphs from it into pixmaps. Everything
 * goes through `cachedFamily`, whose empty result means no font and makes `icon` return a null
 * icon.
 */
#include "ui/widgets/material_icon.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>

namespace ravikhub {

namespace {

QString loadFamily()
{
    const QStringList candidates{
        QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"),
        QStandardPaths::locate(QStandardPaths::FontsLocation, QStringLiteral("MaterialIcons-Regular.ttf")),
    };
    // The first file that exists, loads and names a family wins; any failure moves on to the next.
    for (const QString &path : candidates) {
        if (path.isEmpty() || !QFile::exists(path))
            continue;
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0)
            continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            return families.first();
    }
    return {};
}

const QString &cachedFamily()
{
    // Searched on the first call only, and a failure is remembered too, so a font installed later
    // is not noticed while the program runs.
    static const QString family = loadFamily();
    return family;
}

} // namespace

bool MaterialIcon::isAvailable()
{
    return !cachedFamily().isEmpty();
}

QString MaterialIcon::family()
{
    return cachedFamily();
}

QIcon MaterialIcon::icon(Glyph glyph, const QColor &color, int size)
{
    if (!isAvailable())
        return {};
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // Sized in device pixels but painted in logical ones: size 24 at ratio 2 gives a 48 by 48
    // pixmap drawn as 24 by 24.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font(cachedFamily());
    font.setPixelSize(size);
    // Keeps Qt from taking a missing glyph out of some other font.
    font.setStyleStrategy(QFont::NoFontMerging);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(QChar(char16_t(glyph))));
    painter.end();
    return QIcon(pixmap);
}

QString MaterialIcon::fallbackText(Glyph glyph)
{
    switch (glyph) {
    case Menu: return QStringLiteral("\u2630");
    case LightMode: return QStringLiteral("\u2600");
    case DarkMode: return QStringLiteral("\u263E");
    default: return {};
    }
}

} // namespace ravikhub
