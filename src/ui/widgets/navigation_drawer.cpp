/*
 * Slides a panel in and out over its host while a translucent backdrop covers the rest.
 * `openDrawer` and `closeDrawer` flip `m_open` at once and then start the animation, so `m_open`
 * tells where the panel is heading, not where it is. The widget itself is hidden only when a
 * closing slide has finished. A filter on the host keeps the drawer as large as the host.
 */
#include "ui/widgets/navigation_drawer.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace ravikhub {

NavigationDrawer::NavigationDrawer(QWidget *host) : QWidget(host), m_host(host)
{
    setObjectName(QStringLiteral("navigationDrawer"));
    setFocusPolicy(Qt::StrongFocus);

    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("drawerPanel"));
    m_panel->setAutoFillBackground(true);
    m_layout = new QVBoxLayout(m_panel);
    m_layout->setContentsMargins(8, 12, 8, 12);
    m_layout->setSpacing(2);

    m_slide = new QPropertyAnimation(m_panel, "geometry", this);
    m_slide->setDuration(200);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QPropertyAnimation::finished, this, [this] {
        // Opening slides end here too, so the flag decides whether to hide.
        if (!m_open)
            hide();
    });

    host->installEventFilter(this);
    hide();
}

// With a width of 1000 the panel rests at x 0 and hides at -280; right to left it rests at 720 and
// hides at 1000. A narrower drawer gets a panel of its own width.
QRect NavigationDrawer::panelRect(bool shown) const
{
    const int width = qMin(kPanelWidth, this->width());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    int x = rtl ? this->width() - width : 0;
    if (!shown)
        x += rtl ? width : -width;
    return QRect(x, 0, width, height());
}

void NavigationDrawer::openDrawer()
{
    if (m_open)
        return;
    m_open = true;
    // Must come before `panelRect`, which measures this widget.
    setGeometry(m_host->rect());
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
    m_slide->stop();
    m_slide->setStartValue(panelRect(false));
    m_slide->setEndValue(panelRect(true));
    m_slide->start();
    update();
    emit opened();
}

void NavigationDrawer::closeDrawer()
{
    if (!m_open)
        return;
    m_open = false;
    m_slide->stop();
    // Starts from where the panel is now, so closing during an opening slide does not jump.
    m_slide->setStartValue(m_panel->geometry());
    m_slide->setEndValue(panelRect(false));
    m_slide->start();
    update();
    emit closed();
}

bool NavigationDrawer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize) {
        setGeometry(m_host->rect());
        // A running slide sets the geometry itself, so the panel is placed here only when at rest.
        if (m_slide->state() != QAbstractAnimation::Running)
            m_panel->setGeometry(panelRect(m_open));
    }
    return QWidget::eventFilter(watched, event);
}

void NavigationDrawer::mousePressEvent(QMouseEvent *event)
{
    if (!m_panel->geometry().contains(event->position().toPoint()))
        closeDrawer();
    // Accepted inside the panel as well, so that the press does not travel on to the host.
    event->accept();
}

void NavigationDrawer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        closeDrawer();
        return;
    }
    QWidget::keyPressEvent(event);
}

void NavigationDrawer::paintEvent(QPaintEvent *)
{
    // The dimming goes as soon as closing starts, while the panel is still sliding out.
    if (!m_open)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 90));
}

void NavigationDrawer::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutDirectionChange && m_slide->state() != QAbstractAnimation::Running)
        m_panel->setGeometry(panelRect(m_open));
    QWidget::changeEvent(event);
}

} // namespace ravikhub
