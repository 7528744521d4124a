#pragma once

#include <QString>

class QWidget;

namespace ravikhub {

/// What a page shows until its settings are at hand: a spinning ring, centred, with `text`
/// under it when one is given. Named "loadingView".
QWidget *createLoadingView(QWidget *parent, const QString &text = {});

} // namespace ravikhub
