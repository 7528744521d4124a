#pragma once

#include "core/miner/miner_status.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace ravikhub {

/// A small circular gauge of a miner's installation status: filled to the progress with its
/// percentage in the centre while determinate, spinning without a value otherwise; red on
/// error, green on success, the text colour else.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 26;
    /// Degrees the spinning arc advances per frame, and the frame period.
    static constexpr int kSpinStep = 12;
    static constexpr int kSpinPeriodMs = 33;

    explicit ProgressRing(QWidget *parent = nullptr);

    void setStatus(const MinerStatus &status);
    const MinerStatus &status() const { return m_status; }
    /// True while the gauge spins (it shows no value).
    bool isSpinning() const { return !m_status.determinate(); }
    /// The look of a gauge that spins without a value: a step at work.
    static MinerStatus spinning();

    /// The centre text of a determinate gauge: the progress in whole percent, truncated.
    static QString percentText(double progress);
    /// The gauge's colour: an error wins over a success.
    static QColor gaugeColour(const MinerStatus &status, const QColor &textColour);
    static QColor errorColour() { return QColor(0xE5, 0x39, 0x35); }
    static QColor successColour() { return QColor(0x2E, 0x9D, 0x4C); }
    /// Draws a gauge into `rect` (a square is taken from its centre). `spinAngle` places the
    /// arc of a spinning gauge.
    static void paint(QPainter &painter, const QRectF &rect, const MinerStatus &status,
                      const QColor &textColour, int spinAngle);

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    /// The arc of a determinate gauge, in the sixteenths of a degree `drawArc` takes.
    static int arcSpan(double progress);
    /// `paint` without the cache.
    static void draw(QPainter &painter, const QRectF &rect, const MinerStatus &status,
                     const QColor &textColour, int spinAngle);
    void updateSpinTimer();

    MinerStatus m_status;
    QTimer m_spin;
    int m_angle = 0;
};

} // namespace ravikhub
