#pragma once

#include "core/json/json_text.h"

#include <QString>

#include <optional>
#include <vector>

namespace ravikhub {

/// What can be done to the selected miners besides installing firmware: the monitoring
/// agent's commands, sent with the agent's paths and bodies.
enum class MinerActionKind { Restart, Pause, Resume, Start, Reboot, Locate, ChangePools, ChangePassword };

/// One mining pool of a "change pools" action. The password is the operator's secret: it goes
/// into the request body and nowhere else.
struct PoolSetting {
    QString url;
    QString user;
    QString password;
};

/// An action with what it carries.
struct MinerAction {
    MinerActionKind kind = MinerActionKind::Restart;
    /// ChangePools: the first one to three pools, in order.
    std::vector<PoolSetting> pools;
    /// ChangePassword: the miner's new password.
    QString newPassword;

    static constexpr size_t kMaxPools = 3;

    static MinerAction simple(MinerActionKind kind) { return MinerAction{kind, {}, {}}; }
    static MinerAction changePools(std::vector<PoolSetting> pools) { return MinerAction{MinerActionKind::ChangePools, std::move(pools), {}}; }
    static MinerAction changePassword(QString next) { return MinerAction{MinerActionKind::ChangePassword, {}, std::move(next)}; }

    /// The action of a command-line word: restart, pause, resume, start, reboot or locate.
    static std::optional<MinerActionKind> simpleKindOf(const QString &word);

    /// Whether it disturbs mining or access, so that the operator is asked first.
    bool isDisruptive() const;
    /// True for the actions whose request is a settings change.
    bool changesSettings() const { return kind == MinerActionKind::ChangePools || kind == MinerActionKind::ChangePassword; }
    /// The request's path below the miner's "api/v1/".
    QString path() const;
    /// The request's body as the agent sends it: null for the simple commands; the three pools
    /// of "change_pools" (a pool not given, and each member missing, as null); the password
    /// change with `currentPassword`. Holds secrets: never log it.
    Json body(const QString &currentPassword) const;
    /// A few words for the event log, e.g. "restart mining".
    QString description() const;
};

} // namespace ravikhub
