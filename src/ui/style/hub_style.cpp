/*
 * Adjusts two things Fusion does and leaves the rest to it: some frames are drawn differently, and
 * push buttons are measured wider. The base style does its own drawing or measuring first, except
 * for a flagged rounded frame, which replaces the base drawing entirely.
 */
#include "ui/style/hub_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace ravikhub {

HubStyle::HubStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void HubStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const
{
    if (element == PE_Frame && widget && widget->property(kRoundedFrameProperty).toBool()) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(QColor(Qt::gray), 1.5));
        // Half the pen's 1.5 is inset on each side so the stroke stays inside the rect: a width of
        // 100 gives a path from 0.75 to 99.25.
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox)
        return;
    // A frame in the text colour, softened, over Fusion's own.
    QColor frame = option->palette.color(QPalette::Text);
    frame.setAlpha(option->state & State_Enabled ? 150 : 70);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(frame, 1));
    painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -1.5, -1.5), 1.5, 1.5);
    painter->restore();
}

QSize HubStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                const QWidget *widget) const
{
    QSize out = QProxyStyle::sizeFromContents(type, option, size, widget);
    // Both sides count, so a base width of 80 becomes 100.
    if (type == CT_PushButton)
        out.rwidth() += 2 * kCaptionPadding;
    return out;
}

} // namespace ravikhub
