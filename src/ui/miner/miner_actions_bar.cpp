#include "ui/miner/miner_actions_bar.h"

#include "core/app_core.h"
#include "core/async/background.h"
#include "core/log/event_log.h"
#include "core/miner/miner_manager.h"
#include "core/settings/settings.h"
#include "ui/l10n/app_localizations.h"
#include "ui/l10n/fleet_action_texts.h"
#include "ui/miner/stage_fields.h"
#include "ui/pages/page_context.h"
#include "ui/widgets/overlay_dialog.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace ravikhub {

namespace {
// Sets the order of the buttons from left to right. A kind left out gets no button, and button()
// would throw for it, since it reads the map with at().
constexpr std::array<MinerActionKind, 8> kKinds{MinerActionKind::Restart, MinerActionKind::Pause,  MinerActionKind::Resume,
                                                MinerActionKind::Start,   MinerActionKind::Reboot, MinerActionKind::Locate,
                                                MinerActionKind::ChangePools, MinerActionKind::ChangePassword};

// The name is set twice because the placeholder disappears once something is typed, while the
// accessible name remains for screen readers.
QLineEdit *field(QWidget *parent, const QString &objectName, const QString &name, bool secret)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setAccessibleName(name);
    edit->setPlaceholderText(name);
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}
} // namespace

QString MinerActionsBar::objectNameOf(MinerActionKind kind)
{
    switch (kind) {
    case MinerActionKind::Restart:
        return QStringLiteral("restartButton");
    case MinerActionKind::Pause:
        return QStringLiteral("pauseButton");
    case MinerActionKind::Resume:
        return QStringLiteral("resumeButton");
    case MinerActionKind::Start:
        return QStringLiteral("startButton");
    case MinerActionKind::Reboot:
        return QStringLiteral("rebootButton");
    case MinerActionKind::Locate:
        return QStringLiteral("locateButton");
    case MinerActionKind::ChangePools:
        return QStringLiteral("poolsButton");
    case MinerActionKind::ChangePassword:
        return QStringLiteral("passwordButton");
    case MinerActionKind::ChangePreset: // the server's only
    case MinerActionKind::ChangeDns:
        break;
    }
    return {};
}

MinerActionsBar::MinerActionsBar(PageContext &context, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("minerActionsBar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (MinerActionKind kind : kKinds) {
        auto *button = new QPushButton(this);
        button->setObjectName(objectNameOf(kind));
        layout->addWidget(button);
        m_buttons[kind] = button;
        connect(button, &QPushButton::clicked, this, [this, kind] { request(kind); });
    }
    layout->addStretch(1);
    connect(&m_context.minerManager, &MinerManager::selectionChanged, this, &MinerActionsBar::refresh);
    retranslate();
    refresh();
}

void MinerActionsBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void MinerActionsBar::retranslate()
{
    // Created anew on each call, because a FleetActionTexts object keeps the language it was
    // constructed with.
    const FleetActionTexts texts(m_context.l10n);
    setAccessibleName(texts.actionsBar());
    for (const auto &[kind, button] : m_buttons) {
        button->setText(texts.actionName(kind));
        button->setAccessibleName(texts.actionName(kind));
    }
}

void MinerActionsBar::refresh()
{
    const bool enabled = !m_running && !m_context.minerManager.isSelectionEmpty();
    for (const auto &[kind, button] : m_buttons)
        button->setEnabled(enabled);
}

// The dialog is built on the top-level window rather than on the bar's own row. It is returned
// unopened, so that callers can add fields and buttons before calling open().
OverlayDialog *MinerActionsBar::openDialog(const QString &title, const QString &message, const QString &objectName)
{
    QWidget *host = window();
    auto *dialog = new OverlayDialog(host, title, message);
    dialog->setObjectName(objectName);
    return dialog;
}

void MinerActionsBar::request(MinerActionKind kind)
{
    // Repeats the condition of refresh(), because request() is public and can be called without
    // going through a disabled button.
    if (m_running || m_context.minerManager.isSelectionEmpty())
        return;
    // These two kinds are tested first because they need typed values, which MinerAction::simple()
    // is not given.
    if (kind == MinerActionKind::ChangePools)
        askForPools();
    else if (kind == MinerActionKind::ChangePassword)
        askForPassword();
    else if (MinerAction::simple(kind).isDisruptive())
        confirmThenRun(MinerAction::simple(kind));
    else
        startBackground(run(MinerAction::simple(kind)));
}

void MinerActionsBar::confirmThenRun(MinerAction action)
{
    const FleetActionTexts texts(m_context.l10n);
    QStringList addresses;
    for (const MinerPtr &miner : m_context.minerManager.selection())
        addresses << miner->name();
    OverlayDialog *dialog = openDialog(texts.actionName(action.kind), texts.confirmation(addresses), QStringLiteral("actionConfirmDialog"));
    auto *stages = new StageFields(texts, int(addresses.size()), dialog->card());
    dialog->contentLayout()->addWidget(stages);
    // Nothing in the bar is connected to this button, so choosing it does not lead to run().
    QPushButton *cancel = dialog->addButton(m_context.l10n.cancel(), QStringLiteral("cancelButton"));
    cancel->setAccessibleName(m_context.l10n.cancel());
    QPushButton *ok = dialog->addButton(m_context.l10n.ok(), QStringLiteral("okButton"));
    ok->setAccessibleName(m_context.l10n.ok());
    QPointer<MinerActionsBar> self(this);
    // The policy is read when OK is clicked, not when the dialog opens, so changes made in the
    // stage fields until then count. The action is captured by value because this function has
    // returned by that time.
    connect(ok, &QPushButton::clicked, this, [self, action, stages] {
        if (self)
            startBackground(self->run(action, stages->policy()));
    });
    dialog->open();
}

void MinerActionsBar::askForPools()
{
    const FleetActionTexts texts(m_context.l10n);
    OverlayDialog *dialog = openDialog(texts.actionName(MinerActionKind::ChangePools), {}, QStringLiteral("poolsDialog"));
    QWidget *card = dialog->card();
    // Each row holds address, user and password in that order; the click handler below relies on
    // these positions. The array is captured by copy, which copies the pointers and not the
    // fields.
    std::array<std::array<QLineEdit *, 3>, MinerAction::kMaxPools> fields{};
    for (size_t i = 0; i < MinerAction::kMaxPools; ++i) {
        const QString n = QString::number(i + 1);
        const QString url = texts.poolUrl(int(i + 1));
        fields[i][0] = field(card, QStringLiteral("poolUrl") + n, url, false);
        fields[i][1] = field(card, QStringLiteral("poolUser") + n, texts.poolUser() + QLatin1Char(' ') + n, false);
        fields[i][2] = field(card, QStringLiteral("poolPassword") + n, texts.poolPassword() + QLatin1Char(' ') + n, true);
        auto *row = new QHBoxLayout;
        for (QLineEdit *edit : fields[i])
            row->addWidget(edit);
        dialog->contentLayout()->addLayout(row);
    }
    dialog->addButton(m_context.l10n.cancel(), QStringLiteral("cancelButton"))->setAccessibleName(m_context.l10n.cancel());
    QPushButton *apply = dialog->addButton(texts.apply(), QStringLiteral("applyButton"));
    apply->setAccessibleName(texts.apply());
    QPointer<MinerActionsBar> self(this);
    connect(apply, &QPushButton::clicked, this, [self, fields] {
        std::vector<PoolSetting> pools;
        // The pools in order, up to the first one left without an address.
        for (const auto &pool : fields) {
            // A gap ends the list: with rows 1 and 3 filled in and row 2 without an address, only
            // pool 1 is sent. An address of spaces alone counts as empty.
            if (pool[0]->text().trimmed().isEmpty())
                break;
            // The password is not trimmed, since spaces at its ends may belong to it.
            pools.push_back(PoolSetting{pool[0]->text().trimmed(), pool[1]->text().trimmed(), pool[2]->text()});
        }
        // With no address in the first row there is nothing to send, and no confirmation follows.
        if (self && !pools.empty())
            self->confirmThenRun(MinerAction::changePools(std::move(pools)));
    });
    dialog->open();
}

void MinerActionsBar::askForPassword()
{
    const FleetActionTexts texts(m_context.l10n);
    OverlayDialog *dialog = openDialog(texts.actionName(MinerActionKind::ChangePassword), {}, QStringLiteral("minerPasswordDialog"));
    QLineEdit *next = field(dialog->card(), QStringLiteral("newMinerPassword"), texts.newMinerPassword(), true);
    dialog->contentLayout()->addWidget(next);
    dialog->addButton(m_context.l10n.cancel(), QStringLiteral("cancelButton"))->setAccessibleName(m_context.l10n.cancel());
    QPushButton *apply = dialog->addButton(texts.apply(), QStringLiteral("applyButton"));
    apply->setAccessibleName(texts.apply());
    QPointer<MinerActionsBar> self(this);
    connect(apply, &QPushButton::clicked, this, [self, next] {
        // An empty password is ignored. The text is otherwise passed on exactly as typed, spaces
        // included.
        if (self && !next->text().isEmpty())
            self->confirmThenRun(MinerAction::changePassword(next->text()));
    });
    dialog->open();
}

// The arguments are taken by value so that they live in the coroutine's frame and survive the
// suspension at co_await.
QCoro::Task<void> MinerActionsBar::run(MinerAction action, StagePolicy stages)
{
    // Checked again because another action may have started while a confirmation dialog was open.
    if (m_running)
        co_return;
    // The bar can be destroyed while the coroutine is suspended. The references below are taken
    // beforehand, so that the log can still be written afterwards without touching this.
    QPointer<MinerActionsBar> self(this);
    MinerManager &manager = m_context.minerManager;
    EventLog &log = m_context.eventLog;
    const AppLocalizations &l10n = m_context.l10n;
    // Read now: a value saved later applies to the next action.
    const Settings &settings = m_context.core.settings();
    const QString password = settings.minerPassword();
    const int bound = settings.maxParallelUpdates();
    // Has to be set before refresh(), which reads it to disable the buttons.
    m_running = true;
    refresh();
    emit runningChanged(true);
    // The description has to be read here, before the action is moved into the manager's call.
    log.info(QStringLiteral("Miner action started for selected miners: ") + action.description() + QLatin1Char('.'));
    QCoro::Task<MinerActionResult> task = manager.actOnSelection(std::move(action), password, bound, RunOptions{stages, false});
    const MinerActionResult result = co_await std::move(task);
    // Logged before the check on self, so the end of the action is recorded even if the bar is
    // gone.
    log.info(QStringLiteral("Miner action ended ") + (result.allSucceeded ? QStringLiteral("without") : QStringLiteral("with"))
             + QStringLiteral(" errors."));
    // From here on members are used, which is only valid while the bar exists.
    if (!self)
        co_return;
    m_running = false;
    refresh();
    emit runningChanged(false);
    // The message belongs to the whole result, so a refused password opens one dialog per run,
    // however many miners refused it.
    if (result.wrongPasswordMessage) {
        OverlayDialog *dialog = openDialog(l10n.wrongMinerPassword(), *result.wrongPasswordMessage, QStringLiteral("actionWrongPasswordDialog"));
        dialog->addButton(l10n.ok(), QStringLiteral("okButton"))->setAccessibleName(l10n.ok());
        dialog->open();
    }
}

} // namespace ravikhub
