#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace ravikhub {

class EventLog;

/// A dialog drawn inside the main window over a dimmed backdrop: a card with a title, an
/// optional message, free content and a row of buttons. A click on the backdrop or Escape
/// dismisses it; each button closes it after its own action. Several can be open at once,
/// the newest on top. The dialog deletes itself once closed.
class OverlayDialog : public QWidget {
    Q_OBJECT
public:
    OverlayDialog(QWidget *host, const QString &title, const QString &message = {});

    QString title() const;
    QString message() const;
    /// Retitles an open dialog (a change of language while it is shown).
    void setTitle(const QString &title);
    /// Adds a button at the end of the button row; pressing it emits `clicked`, then closes.
    QPushButton *addButton(const QString &text, const QString &objectName);
    /// Where content between the message and the buttons goes.
    QVBoxLayout *contentLayout() const { return m_content; }
    QFrame *card() const { return m_card; }

    /// Shows the dialog over the host, on top of anything open.
    void open();
    /// Closes it as a click on the backdrop would.
    void dismiss();

signals:
    /// Emitted once, when the dialog goes away by any means.
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void finish();
    void layoutCard();

    QPointer<QWidget> m_host;
    QFrame *m_card;
    QLabel *m_title;
    QLabel *m_message;
    QVBoxLayout *m_content;
    QHBoxLayout *m_buttons;
    bool m_finished = false;
};

/// A new dialog over `host` whose opening and closing are navigation records of `log`, as
/// every dialog of the window is. The caller fills and opens it.
OverlayDialog *openRecordedDialog(QWidget *host, EventLog &log, const QString &title, const QString &message = {});

} // namespace ravikhub
