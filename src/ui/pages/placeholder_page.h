#pragma once

#include <QWidget>

namespace ravikhub {

struct PageContext;

/// Stands in for a page that is not built yet: its name and a field to type into.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const QString &name, PageContext &context, QWidget *parent = nullptr);
};

} // namespace ravikhub
