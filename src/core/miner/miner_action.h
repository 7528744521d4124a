#pragma once

#include "core/json/json_text.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace ravikhub {

/// The commands a miner is given through its HTTP interface: those the monitoring server
/// sends the agent, and the window's and ravikhub-cli's actions on the selected miners. The
/// last two only the server sends.
enum class MinerActionKind { Restart, Pause, Resume, Start, Reboot, Locate, ChangePools, ChangePassword, ChangePreset, ChangeDns };

/// The command vocabulary, one row per kind (`of`): the words that name the command, and
/// the request that carries it out: `method` to `path` below the miner's "api/v1/", with the
/// body `settingsChange` below makes of what it carries, or JSON null. The agent
/// (`parseServerCommand`) and the fronts (`MinerAction`) both read it.
struct MinerCommand {
    MinerActionKind kind;
    const char *serverWord; ///< the monitoring server's "command"
    const char *actionWord; ///< the word of `ravikhub-cli action`; empty for a command that carries something
    const char *path;
    const char *method;
    const char *description; ///< for the event log, e.g. "restart mining"

    static const MinerCommand &of(MinerActionKind kind);
    static const MinerCommand *ofServerWord(std::string_view word);
    /// True for the settings changes, the commands that carry something.
    bool changesSettings() const { return std::string_view(path) == "settings"; }
};

/// What each settings change carries; `settingsChange` makes the body of its request, the
/// members in the order the miner is sent them.
namespace miner_settings {
/// The members of "pools" in a pools change, in order.
inline constexpr std::array<const char *, 3> kPoolNames{"pool1", "pool2", "pool3"};

struct ChangePreset {
    QString preset;
    std::optional<Json> presetSwitcher; ///< none: the default switcher goes
};
struct ChangePools {
    Json pools; ///< "pool1" to "pool3", each an object of "url", "user" and "pass"
};
struct ChangeDns {
    QStringList servers;
};
struct ChangePassword {
    QString current;
    QString next;
};

Json settingsChange(const ChangePreset &command);
/// The three pools in order; a pool not given, and each member missing, as null.
Json settingsChange(const ChangePools &command);
/// `network` is the miner's current "network" settings: what the change keeps of them.
Json settingsChange(const ChangeDns &command, const Json &network);
Json settingsChange(const ChangePassword &command);
} // namespace miner_settings

/// One mining pool of a "change pools" action. The password is the operator's secret: it goes
/// into the request body and nowhere else.
struct PoolSetting {
    QString url;
    QString user;
    QString password;
};

/// What the window and ravikhub-cli do to the selected miners besides installing firmware:
/// one of the agent's commands, sent with the agent's paths and bodies.
struct MinerAction {
    MinerActionKind kind = MinerActionKind::Restart;
    /// ChangePools: the first one to three pools, in order.
    std::vector<PoolSetting> pools;
    /// ChangePassword: the miner's new password.
    QString newPassword;

    static constexpr size_t kMaxPools = miner_settings::kPoolNames.size();

    static MinerAction simple(MinerActionKind kind) { return MinerAction{kind, {}, {}}; }
    static MinerAction changePools(std::vector<PoolSetting> pools) { return MinerAction{MinerActionKind::ChangePools, std::move(pools), {}}; }
    static MinerAction changePassword(QString next) { return MinerAction{MinerActionKind::ChangePassword, {}, std::move(next)}; }

    /// The action of a command-line word: restart, pause, resume, start, reboot or locate.
    static std::optional<MinerActionKind> simpleKindOf(const QString &word);
    /// Those words, in the table's order.
    static QStringList simpleWords();

    const MinerCommand &command() const { return MinerCommand::of(kind); }
    /// Whether it disturbs mining or access, so that the operator is asked first.
    bool isDisruptive() const;
    /// True for the actions whose request is a settings change.
    bool changesSettings() const { return command().changesSettings(); }
    /// The request's path below the miner's "api/v1/".
    QString path() const { return QLatin1String(command().path); }
    /// The request's body as the agent sends it: null for the simple commands, else the
    /// settings change, the password's with `currentPassword`. Holds secrets: never log it.
    Json body(const QString &currentPassword) const;
    /// A few words for the event log, e.g. "restart mining".
    QString description() const { return QLatin1String(command().description); }
};

} // namespace ravikhub
