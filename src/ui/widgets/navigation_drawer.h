#pragma once

#include <QWidget>

class QVBoxLayout;
class QFrame;
class QPropertyAnimation;

namespace ravikhub {

/// The navigation drawer: a panel that slides in from the window's leading edge (the right
/// edge in right-to-left layouts) over a dimmed backdrop. A click on the backdrop or Escape
/// closes it. The owner fills `panelLayout()`.
class NavigationDrawer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 280;

    explicit NavigationDrawer(QWidget *host);

    QVBoxLayout *panelLayout() const { return m_layout; }
    QFrame *panel() const { return m_panel; }
    bool isOpen() const { return m_open; }

public slots:
    void openDrawer();
    void closeDrawer();

signals:
    void opened();
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QRect panelRect(bool shown) const;

    QWidget *m_host;
    QFrame *m_panel;
    QVBoxLayout *m_layout;
    QPropertyAnimation *m_slide;
    bool m_open = false;
};

} // namespace ravikhub
