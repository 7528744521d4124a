#pragma once

#include <QColor>
#include <QFrame>
#include <QHash>
#include <QString>

#include <chrono>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace ravikhub {

/// Transient notices at the foot of a page (a snack bar). Each notice has a key: showing a
/// key that is on show already replaces its text and restarts its display time instead of
/// adding a copy; other notices keep their own time.
class NoticeBar : public QFrame {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultDuration{4000};

    explicit NoticeBar(QWidget *parent = nullptr);

    /// The colour of a notice's text on `background`.
    static QColor textColour(const QColor &background);

    void showNotice(const QString &key, const QString &text,
                    std::chrono::milliseconds duration = kDefaultDuration, const QColor &background = {});
    void dismiss(const QString &key);
    bool isShowing(const QString &key) const { return m_notices.contains(key); }
    QString text(const QString &key) const;
    /// The keys on show, oldest first.
    QStringList keys() const;

signals:
    void noticesChanged();

private:
    struct Notice {
        QLabel *label;
        QTimer *timer;
    };
    QVBoxLayout *m_layout;
    QHash<QString, Notice> m_notices;
};

} // namespace ravikhub
