#include "ui/widgets/notice_bar.h"

#include "ui/style/theme.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace ravikhub {

NoticeBar::NoticeBar(QWidget *parent) : QFrame(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    hide();
}

QColor NoticeBar::textColour(const QColor &background)
{
    return Theme::readableTextOn(background);
}

void NoticeBar::showNotice(const QString &key, const QString &text, std::chrono::milliseconds duration,
                           const QColor &background)
{
    Notice notice = m_notices.value(key, Notice{nullptr, nullptr});
    if (!notice.label) {
        notice.label = new QLabel(this);
        notice.label->setObjectName(QStringLiteral("notice_") + key);
        notice.label->setWordWrap(true);
        notice.label->setMargin(12);
        notice.timer = new QTimer(notice.label);
        notice.timer->setSingleShot(true);
        connect(notice.timer, &QTimer::timeout, this, [this, key] { dismiss(key); });
        m_layout->addWidget(notice.label);
        m_notices.insert(key, notice);
    }
    notice.label->setText(text);
    const QColor bg = background.isValid() ? background : QColor(0x32, 0x32, 0x32);
    // The text in black or white, whichever reads on the notice's colour (the connection
    // notice's red takes black).
    notice.label->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; border-radius: 4px; }")
                                    .arg(bg.name(QColor::HexArgb), textColour(bg).name()));
    // QTimer takes an int of milliseconds; a day fits.
    notice.timer->start(int(qMin<qint64>(duration.count(), std::numeric_limits<int>::max())));
    show();
    emit noticesChanged();
}

void NoticeBar::dismiss(const QString &key)
{
    const auto it = m_notices.find(key);
    if (it == m_notices.end())
        return;
    // Deferred because `dismiss` may be running inside the timeout of this label's own timer,
    // which an immediate delete would destroy.
    it->label->deleteLater();
    it->label->hide();
    m_layout->removeWidget(it->label);
    m_notices.erase(it);
    if (m_notices.isEmpty())
        hide();
    emit noticesChanged();
}

QString NoticeBar::text(const QString &key) const
{
    const auto it = m_notices.constFind(key);
    return it == m_notices.constEnd() ? QString() : it->label->text();
}

QStringList NoticeBar::keys() const
{
    QStringList out;
    // Read from the layout because a hash has no order. The key is the object name without its
    // prefix, so the two must change together.
    for (int i = 0; i < m_layout->count(); ++i)
        if (QWidget *w = m_layout->itemAt(i)->widget())
            out << w->objectName().mid(int(qstrlen("notice_")));
    return out;
}

} // namespace ravikhub
