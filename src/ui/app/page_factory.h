#pragma once

#include <QString>

class QWidget;

namespace ravikhub {

struct PageContext;

/// The five pages of the main window, in the order of the navigation bar.
class PageFactory {
public:
    static constexpr int kPageCount = 5;

    /// A fresh page `index` (0-4) with its initial state.
    static QWidget *create(int index, PageContext &context, QWidget *parent);
    /// The page's class name, as navigation records name it.
    static QString name(int index);
};

} // namespace ravikhub
