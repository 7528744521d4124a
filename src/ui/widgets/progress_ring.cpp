#include "widgets/progress_ring.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ravikhub {

ProgressRing::ProgressRing(QWidget *parent) : QWidget(parent)
{
    setFixedSize(kSize, kSize);
    m_spin.setInterval(kSpinPeriodMs);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + kSpinStep) % 360;
        update();
    });
}

void ProgressRing::setStatus(const MinerStatus &status)
{
    m_status = status;
    updateSpinTimer();
    update();
}

QString ProgressRing::percentText(double progress)
{
    // Truncated toward zero; the small epsilon keeps 0.29 * 100 (28.999...) at 29.
    const double percent = std::trunc(progress * 100.0 + 1e-9);
    return QString::number(qBound(0, int(percent), 100)) + QLatin1Char('%');
}

QColor ProgressRing::gaugeColour(const MinerStatus &status, const QColor &textColour)
{
    if (status.hasError)
        return errorColour();
    if (status.hasSuccess)
        return successColour();
    return textColour;
}

void ProgressRing::paint(QPainter &painter, const QRectF &rect, const MinerStatus &status,
                         const QColor &textColour, int spinAngle)
{
    const qreal side = qMin(rect.width(), rect.height());
    const qreal pen = qMax<qreal>(2.0, side / 9.0);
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
    if (status.determinate) {
        const double progress = qBound(0.0, status.progress, 1.0);
        painter.drawArc(ring, 90 * 16, -int(progress * 360.0 * 16.0));
        QFont font = painter.font();
        font.setPixelSize(qMax(6, int(side * 0.3)));
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(rect, Qt::AlignCenter, percentText(status.progress));
    } else {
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
    if (isSpinning() && isVisible())
        m_spin.start();
    else
        m_spin.stop();
}

} // namespace ravikhub
