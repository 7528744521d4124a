/*
 * Lays out a name in enlarged type above a one-line text field.
 */
#include "ui/pages/placeholder_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ravikhub {

// The context goes unused; only the name reaches the page.
PlaceholderPage::PlaceholderPage(const QString &name, PageContext &, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("placeholderPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *label = new QLabel(name, this);
    label->setObjectName(QStringLiteral("placeholderName"));
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    label->setFont(font);
    layout->addWidget(label);
    auto *field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("placeholderField"));
    layout->addWidget(field);
    // The stretch takes the spare height, which keeps the label and the field at the top.
    layout->addStretch(1);
}

} // namespace ravikhub
