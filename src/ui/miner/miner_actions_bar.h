#pragma once

#include "core/miner/miner_action.h"
#include "core/miner/selection_run.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <map>

class QLineEdit;
class QPushButton;

namespace ravikhub {

struct PageContext;
class OverlayDialog;

/// The Home page's actions on the selected miners besides the update: restart, pause, resume
/// and start mining, reboot, locate, the pools and the miner password. Disruptive ones ask
/// first, naming how many miners and the first few addresses; the pools and the password are
/// typed in a dialog drawn in the window and go into the request only (never logged or
/// stored). Each row's ring shows the outcome; a refused password is said once.
class MinerActionsBar : public QWidget {
    Q_OBJECT
public:
    explicit MinerActionsBar(PageContext &context, QWidget *parent = nullptr);

    bool isRunning() const { return m_running; }
    QPushButton *button(MinerActionKind kind) const { return m_buttons.at(kind); }
    /// What the button of `kind` does: the dialog it opens, or the action itself.
    void request(MinerActionKind kind);
    /// Runs `action` on the selection with the stored miner password and bound.
    QCoro::Task<void> run(MinerAction action, StagePolicy stages = {});

    static QString objectNameOf(MinerActionKind kind);

signals:
    void runningChanged(bool running);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void refresh();
    OverlayDialog *openDialog(const QString &title, const QString &message, const QString &objectName);
    void confirmThenRun(MinerAction action);
    void askForPools();
    void askForPassword();

    PageContext &m_context;
    std::map<MinerActionKind, QPushButton *> m_buttons;
    bool m_running = false;
};

} // namespace ravikhub
