/*
 * Chooses between the shell's own dialog opener and openRecordedDialog by testing whether the
 * context's function is set.
 */
#include "ui/pages/page_context.h"

#include "ui/widgets/overlay_dialog.h"

#include <QWidget>

namespace ravikhub {

OverlayDialog *openPageDialog(const PageContext &context, QWidget *page, const QString &title, const QString &message)
{
    if (context.openDialog)
        return context.openDialog(title, message);
    return openRecordedDialog(page->window(), context.eventLog, title, message);
}

} // namespace ravikhub
