#include "ui/widgets/loading_view.h"

#include "core/miner/miner_status.h"
#include "ui/widgets/progress_ring.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ravikhub {

QWidget *createLoadingView(QWidget *parent, const QString &text)
{
    auto *loading = new QWidget(parent);
    loading->setObjectName(QStringLiteral("loadingView"));
    auto *layout = new QVBoxLayout(loading);
    layout->addStretch();
    auto *spinner = new ProgressRing(loading);
    spinner->setStatus(ProgressRing::spinning());
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    if (!text.isEmpty())
        layout->addWidget(new QLabel(text, loading), 0, Qt::AlignHCenter);
    layout->addStretch();
    return loading;
}

} // namespace ravikhub
