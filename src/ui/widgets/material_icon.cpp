#include "widgets/material_icon.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

namespace ravikhub {

QIcon materialIcon(char16_t codePoint, const QColor &colour, int size)
{
    static const bool available = QFontDatabase::families().contains(QStringLiteral("Material Icons"));
    if (!available)
        return {};
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(size);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(QChar(codePoint)));
    return QIcon(pixmap);
}

} // namespace ravikhub
