/*
 * Draws a ring gauge for a miner status, either through the widget or straight into another
 * painter through the static `paint`. Both ways lead to `draw`, normally by way of a pixmap in the
 * application-wide QPixmapCache. The widget adds a status, an angle and a timer that moves the
 * angle; the timer runs only while the gauge has no value to show and the widget is visible.
 * Static methods keep no state of their own, so a caller of `paint` has to supply and advance the
 * spin angle itself.
 */
#include "ui/widgets/progress_ring.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QtMath>

#include <cmath>

namespace ravikhub {

ProgressRing::ProgressRing(QWidget *parent) : QWidget(parent)
{
    setFixedSize(kSize, kSize);
    m_spin.setInterval(kSpinPeriodMs);
    // Steps of 12 degrees give 30 frames a turn, about one second at 33 ms. As 12 divides 360, the
    // same 30 angles recur and later turns can reuse cached pixmaps.
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + kSpinStep) % 360;
        update();
    });
}

void ProgressRing::setStatus(const MinerStatus &status)
{
    // Stored first, because the timer decision reads it.
    m_status = status;
    updateSpinTimer();
    update();
}

MinerStatus ProgressRing::spinning()
{
    MinerStatus status;
    status.phase = UpdatePhase::Sending;
    return status;
}

QString ProgressRing::percentText(double progress)
{
    // Truncated toward zero; the small epsilon keeps 0.29 * 100 (28.999...) at 29.
    const double percent = std::trunc(progress * 100.0 + 1e-9);
    // Out-of-range progress is clamped: 1.5 gives "100%", -0.2 gives "0%".
    return QString::number(qBound(0, int(percent), 100)) + QLatin1Char('%');
}

QColor ProgressRing::gaugeColour(const MinerStatus &status, const QColor &textColour)
{
    if (status.hasError())
        return errorColour();
    if (status.hasSuccess())
        return successColour();
    return textColour;
}

void ProgressRing::paint(QPainter &painter, const QRectF &rect, const MinerStatus &status,
                         const QColor &textColour, int spinAngle)
{
    // Qt's raster engine fills an antialiased stroke in pieces on its thread pool while the
    // painting thread waits; with a table repainting dozens of gauges many times a second,
    // every busy core then delays the window. So each look is drawn once into a cached
    // pixmap and copied afterwards. Only for painters that merely translate.
    if (painter.deviceTransform().type() > QTransform::TxTranslate || rect.isEmpty()) {
        draw(painter, rect, status, textColour, spinAngle);
        return;
    }
    // The enclosing whole-pixel rectangle. A rect at x = 10.5 gets a target at 10, and the 0.5
    // left over goes into the key, so gauges in different places share a pixmap when their
    // fractions match.
    const QRect target = rect.toAlignedRect();
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    const QColor colour = gaugeColour(status, textColour);
    // Everything the drawing depends on: geometry, scale, font, colours and the arc.
    const QString key = QStringLiteral("ravikhub-ring|%1,%2,%3,%4|%5|%6|%7|%8")
                            .arg(rect.x() - target.x())
                            .arg(rect.y() - target.y())
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(dpr)
                            .arg(painter.font().key())
                            .arg(colour.rgba())
                            .arg(status.determinate() ? QStringLiteral("d%1").arg(arcSpan(status.progress)) + percentText(status.progress)
                                                    : QStringLiteral("s%1").arg(spinAngle));
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        // Rounded up so that a fractional scale cuts nothing off: 26 at 1.25 is 32.5, hence 33
        // pixels.
        pixmap = QPixmap(QSize(qCeil(target.width() * dpr), qCeil(target.height() * dpr)));
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter cache(&pixmap);
        // A new painter does not take over the caller's font, which `draw` uses for the
        // percentage.
        cache.setFont(painter.font());
        draw(cache, rect.translated(-target.topLeft()), status, textColour, spinAngle);
        cache.end();
        QPixmapCache::insert(key, pixmap);
    }
    painter.drawPixmap(target.topLeft(), pixmap);
}

int ProgressRing::arcSpan(double progress)
{
    // Negative spans run clockwise in Qt: 0.25 gives -1440, a quarter turn.
    return -int(qBound(0.0, progress, 1.0) * 360.0 * 16.0);
}

void ProgressRing::draw(QPainter &painter, const QRectF &rect, const MinerStatus &status,
                        const QColor &textColour, int spinAngle)
{
    const qreal side = qMin(rect.width(), rect.height());
    const qreal pen = qMax<qreal>(2.0, side / 9.0);
    // Smaller by one pen width, since half the stroke falls outside the ellipse and would leave
    // the square.
    QRectF ring(0, 0, side - pen, side - pen);
    ring.moveCenter(rect.center());

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track(Qt::gray);
    track.setAlpha(90);
    painter.setPen(QPen(track, pen));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);

    const QColor colour = gaugeColour(status, textColour);
    painter.setPen(QPen(colour, pen, Qt::SolidLine, Qt::FlatCap));
    if (status.determinate()) {
        // Starts at twelve o'clock; Qt counts angles from three o'clock.
        painter.drawArc(ring, 90 * 16, arcSpan(status.progress));
        QFont font = painter.font();
        font.setPixelSize(qMax(6, int(side * 0.3)));
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(rect, Qt::AlignCenter, percentText(status.progress));
    } else {
        // The angle is negated so that a growing `spinAngle` turns clockwise, the way progress
        // fills.
        painter.drawArc(ring, -spinAngle * 16, 100 * 16);
    }
    painter.restore();
}

void ProgressRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, rect(), m_status, palette().color(QPalette::WindowText), m_angle);
}

void ProgressRing::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateSpinTimer();
}

void ProgressRing::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_spin.stop();
}

void ProgressRing::updateSpinTimer()
{
    // A status set while hidden starts nothing; `showEvent` calls this again and the spin resumes
    // from the angle it had.
    if (isSpinning() && isVisible())
        m_spin.start();
    else
        m_spin.stop();
}

} // namespace ravikhub
