#pragma once

#include <QObject>

class QLabel;

namespace ravikhub {

/// Makes every label follow its layout direction. A plain-text label takes its direction
/// from its text's first letter, so "API Key" sits at the left edge of a right-to-left form.
/// Installed on the application, this watches labels being polished and their direction
/// changing, and pins the start-aligned ones to the start edge of their layout. Labels
/// aligned otherwise (centred, or to an absolute edge someone chose) are left alone.
class LabelDirection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// Aligns one label to the start edge of its layout direction, if it is start-aligned.
    static void follow(QLabel *label);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace ravikhub
