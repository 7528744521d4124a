#include "ui/widgets/overlay_dialog.h"

#include "core/log/event_log.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace ravikhub {

OverlayDialog::OverlayDialog(QWidget *host, const QString &title, const QString &message)
    : QWidget(host), m_host(host)
{
    setObjectName(QStringLiteral("overlayDialog"));
    // Deletion is deferred until control is back in the event loop, so handlers may still touch
    // members after `close`.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);

    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("dialogCard"));
    m_card->setFrameShape(QFrame::StyledPanel);
    m_card->setAutoFillBackground(true);
    m_card->setMinimumWidth(320);
    m_card->setMaximumWidth(520);

    auto *layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);

    m_title = new QLabel(title, m_card);
    m_title->setObjectName(QStringLiteral("dialogTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);

    m_message = new QLabel(message, m_card);
    m_message->setObjectName(QStringLiteral("dialogMessage"));
    m_message->setWordWrap(true);
    // A hidden label takes no room in the layout, so a dialog without a message has no gap there.
    m_message->setVisible(!message.isEmpty());
    layout->addWidget(m_message);

    m_content = new QVBoxLayout;
    m_content->setSpacing(4);
    layout->addLayout(m_content);

    m_buttons = new QHBoxLayout;
    // The stretch comes first and pushes the buttons to the trailing end of the row.
    m_buttons->addStretch(1);
    layout->addLayout(m_buttons);

    if (host)
        host->installEventFilter(this);
    hide();
}

QString OverlayDialog::title() const
{
    return m_title->text();
}

void OverlayDialog::setTitle(const QString &title)
{
    m_title->setText(title);
    // The title wraps, so a new text can change the height the card needs.
    layoutCard();
}

QString OverlayDialog::message() const
{
    return m_message->text();
}

QPushButton *OverlayDialog::addButton(const QString &text, const QString &objectName)
{
    auto *button = new QPushButton(text, m_card);
    button->setObjectName(objectName);
    button->setFlat(true);
    m_buttons->addWidget(button);
    // The dialog closes first; it is deleted later, so the caller's own slots still run.
    connect(button, &QPushButton::clicked, this, &QWidget::close);
    return button;
}

void OverlayDialog::open()
{
    if (m_host)
        setGeometry(m_host->rect());
    // Called directly because a dialog that already has the host's size may get no resize event.
    layoutCard();
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
    update();
}

void OverlayDialog::dismiss()
{
    close();
}

void OverlayDialog::finish()
{
    // A close event can arrive more than once before the deferred deletion; listeners must hear of
    // it only once.
    if (m_finished)
        return;
    m_finished = true;
    emit finished();
}

bool OverlayDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize && m_host)
        setGeometry(m_host->rect());
    return QWidget::eventFilter(watched, event);
}

void OverlayDialog::mousePressEvent(QMouseEvent *event)
{
    if (!m_card->geometry().contains(event->position().toPoint()))
        close();
    event->accept();
}

void OverlayDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OverlayDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

void OverlayDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutCard();
}

void OverlayDialog::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    finish();
}

void OverlayDialog::layoutCard()
{
    // Centred on the host, as wide as its content asks within the card's limits; wider than
    // its usual limit rather than clip a button (long captions in some languages).
    const int needed = m_card->minimumSizeHint().width();
    if (needed > m_card->maximumWidth())
        m_card->setMaximumWidth(needed);
    const int width = qBound(qMin(m_card->minimumWidth(), this->width() - 32), m_card->sizeHint().width(),
                             qMin(m_card->maximumWidth(), this->width() - 32));
    const int height = qMin(m_card->heightForWidth(width) > 0 ? m_card->heightForWidth(width) : m_card->sizeHint().height(),
                            this->height() - 32);
    m_card->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

OverlayDialog *openRecordedDialog(QWidget *host, EventLog &log, const QString &title, const QString &message)
{
    auto *dialog = new OverlayDialog(host, title, message);
    log.navigation(QStringLiteral("Dialog opened: ") + title);
    // With the log as context, the connection ends if the log is destroyed first. The title is
    // copied, so both records match even if the dialog is retitled in between.
    QObject::connect(dialog, &OverlayDialog::finished, &log, [&log, title] {
        log.navigation(QStringLiteral("Dialog closed: ") + title);
    });
    return dialog;
}

} // namespace ravikhub
