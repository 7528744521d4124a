#include "ui/widgets/check_header_view.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

namespace ravikhub {

CheckHeaderView::CheckHeaderView(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    m_box = new QCheckBox(viewport());
    m_box->setObjectName(QStringLiteral("headerSelectBox"));
    m_box->setTristate(true);
    // Any change of state that is not ours came from the user: a click, Space, or an
    // assistive tool's toggle (which sets the state without a click).
    connect(m_box, &QCheckBox::stateChanged, this, [this] {
        if (m_showing)
            return;
        showState(); // back to the owner's state until it decides
        emit boxClicked();
    });
    connect(this, &QHeaderView::sectionResized, this, &CheckHeaderView::placeBox);
    connect(this, &QHeaderView::geometriesChanged, this, &CheckHeaderView::placeBox);
    showState();
}

void CheckHeaderView::setCheckState(Qt::CheckState state)
{
    if (m_state == state)
        return;
    m_state = state;
    showState();
}

void CheckHeaderView::showState()
{
    m_showing = true;
    m_box->setCheckState(m_state);
    m_showing = false;
}

void CheckHeaderView::setBoxVisible(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    placeBox();
    viewport()->update();
}

QRect CheckHeaderView::boxRectIn(const QRect &section) const
{
    QRect box(QPoint(0, 0), m_box->sizeHint());
    // At the start of the section in the reading direction, like the rows' boxes.
    const int x = isRightToLeft() ? section.right() - 6 - box.width() / 2 : section.left() + 6 + box.width() / 2;
    box.moveCenter(QPoint(x, section.center().y()));
    return box;
}

QRect CheckHeaderView::boxRect() const
{
    if (count() == 0)
        return {};
    return boxRectIn(QRect(sectionViewportPosition(0), 0, sectionSize(0), height()));
}

void CheckHeaderView::setBoxHost(QWidget *host)
{
    m_box->setParent(host);
    m_box->raise();
    // The view moving within the host moves the header with it.
    if (QWidget *view = parentWidget())
        view->installEventFilter(this);
    placeBox();
}

bool CheckHeaderView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)
        placeBox();
    return QHeaderView::eventFilter(watched, event);
}

void CheckHeaderView::placeBox()
{
    const QRect inHeader = boxRect();
    QRect rect = inHeader;
    QWidget *host = m_box->parentWidget();
    if (host && host != viewport() && host->isAncestorOf(viewport()))
        rect.moveTopLeft(viewport()->mapTo(host, inHeader.topLeft()));
    if (m_box->geometry() != rect)
        m_box->setGeometry(rect);
    // Scrolled out of the header: not shown over the neighbouring widgets.
    const bool shown = m_visible && !inHeader.isEmpty() && viewport()->rect().contains(inHeader);
    if (m_box->isVisibleTo(host) != shown)
        m_box->setVisible(shown);
}

void CheckHeaderView::paintEvent(QPaintEvent *event)
{
    // The sections may have scrolled: the box goes with the first one.
    placeBox();
    QHeaderView::paintEvent(event);
}

void CheckHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (logicalIndex != 0 || !m_visible) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    // The section's title moves past the box.
    const int boxSpace = boxRectIn(rect).width() + 8;
    painter->save();
    QHeaderView::paintSection(painter, isRightToLeft() ? rect.adjusted(0, 0, -boxSpace, 0) : rect.adjusted(boxSpace, 0, 0, 0),
                              logicalIndex);
    painter->restore();
}

void CheckHeaderView::mousePressEvent(QMouseEvent *event)
{
    // A press on the box's place that reaches the header (the box itself takes real clicks).
    if (m_visible && logicalIndexAt(event->position().toPoint()) == 0 &&
        boxRect().adjusted(-4, -4, 4, 4).contains(event->position().toPoint())) {
        emit boxClicked();
        event->accept();
        return;
    }
    QHeaderView::mousePressEvent(event);
}

} // namespace ravikhub
