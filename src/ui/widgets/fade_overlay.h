#pragma once

#include <QPixmap>
#include <QWidget>

#include <chrono>

namespace ravikhub {

/// A picture of how a widget looked, laid over it and faded out: the change underneath shows
/// through gradually. Input passes through to the widget; the overlay deletes itself at the end.
class FadeOverlay : public QWidget {
    Q_OBJECT
public:
    /// Covers `target` with a picture of it as it is now and fades that out over `duration`.
    /// Nothing happens while `target` is not shown.
    static FadeOverlay *cover(QWidget *target, std::chrono::milliseconds duration);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    FadeOverlay(QWidget *target, QPixmap picture);

    QPixmap m_picture;
    qreal m_opacity = 1.0;
};

} // namespace ravikhub
