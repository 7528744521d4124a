/*
 * Fades out a snapshot of a widget over the live one. `cover` grabs the picture before the overlay
 * exists, so the overlay is not in it, then an animation drives `m_opacity` and each step asks for
 * a repaint.
 */
#include "ui/widgets/fade_overlay.h"

#include <QPainter>
#include <QVariantAnimation>

namespace ravikhub {

FadeOverlay *FadeOverlay::cover(QWidget *target, std::chrono::milliseconds duration)
{
    if (!target || !target->isVisible())
        return nullptr;
    auto *overlay = new FadeOverlay(target, target->grab());
    // Child of the overlay, so it goes when the overlay goes, even if the target is destroyed in
    // mid-fade.
    auto *fade = new QVariantAnimation(overlay);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setDuration(int(duration.count()));
    connect(fade, &QVariantAnimation::valueChanged, overlay, [overlay](const QVariant &value) {
        overlay->m_opacity = value.toReal();
        overlay->update();
    });
    // Callers must not keep the returned pointer past the fade.
    connect(fade, &QVariantAnimation::finished, overlay, &QObject::deleteLater);
    fade->start();
    return overlay;
}

FadeOverlay::FadeOverlay(QWidget *target, QPixmap picture) : QWidget(target), m_picture(std::move(picture))
{
    setObjectName(QStringLiteral("fadeOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(target->rect());
    raise();
    show();
}

void FadeOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.drawPixmap(rect(), m_picture);
}

} // namespace ravikhub
