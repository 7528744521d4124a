#include "ui/style/label_direction.h"

#include <QEvent>
#include <QLabel>

namespace ravikhub {

namespace {
// Marks an alignment this class set, so that a later change of direction may set it again.
const char *const kPinned = "ravikhub_pinnedToStart";
} // namespace

void LabelDirection::follow(QLabel *label)
{
    const Qt::Alignment align = label->alignment();
    const Qt::Alignment horizontal = align & Qt::AlignHorizontal_Mask;
    // Start-aligned: Qt's default (AlignLeft, which reads as "leading" unless absolute), or
    // pinned here before and not aligned otherwise since.
    const bool pinned = label->property(kPinned).toBool()
                        && (horizontal == (Qt::AlignLeft | Qt::AlignAbsolute) || horizontal == (Qt::AlignRight | Qt::AlignAbsolute));
    if (!pinned && horizontal != Qt::AlignLeft)
        return;
    const Qt::Alignment start = label->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    const Qt::Alignment wanted = (align & ~Qt::Alignment(Qt::AlignHorizontal_Mask)) | start | Qt::AlignAbsolute;
    label->setProperty(kPinned, true);
    if (wanted != align)
        label->setAlignment(wanted);
}

bool LabelDirection::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Polish || type == QEvent::LayoutDirectionChange) {
        if (auto *label = qobject_cast<QLabel *>(watched))
            follow(label);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ravikhub
