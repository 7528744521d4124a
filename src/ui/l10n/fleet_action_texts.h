#pragma once

#include "core/miner/miner_action.h"
#include "core/miner/miner_status.h"

#include <QString>
#include <QStringList>

namespace ravikhub {

class AppLocalizations;

/// The texts of the actions on the selected miners and of the check after an installation, in
/// the five languages of `AppLocalizations`. A catalogue of its own beside the 46 keys of the
/// main one, which stays as it is.
class FleetActionTexts {
public:
    explicit FleetActionTexts(const AppLocalizations &l10n);

    static QStringList keys();
    /// The text of a key, by name, in the language in force.
    QString text(const char *key) const;

    /// The action's button caption (and the confirmation's title).
    QString actionName(MinerActionKind kind) const;
    /// The confirmation: how many miners and the first few addresses.
    QString confirmation(const QStringList &addresses) const;
    /// The reason of a failed installation or action, worded for the ring's tooltip; `detail`
    /// is the failure's own text where the reason has no words of its own.
    QString failure(StatusFailure failure, const QString &detail) const;

    /// The question before a bulk update: the version, the miners, and how many of them
    /// already are on it and will be skipped.
    QString updateQuestion(const QString &version, const QStringList &addresses, int current) const;

    /// The question before "Add to Monitoring" replaces the monitored set: how many monitored
    /// miners are not selected and would no longer be monitored.
    QString monitoringDropsOthers(int dropped) const;
    /// The empty miner list's hint: what the scan button searches, the range of the settings.
    QString scanHint(const QString &first, const QString &last) const;
    /// A reason a save of the settings failed, as the form shows it.
    QString settingsNotSaved(const QString &reason) const;

    QString actionsBar() const { return text("minerActions"); }
    QString poolUrl(int pool) const;
    QString poolUser() const { return text("poolUser"); }
    QString poolPassword() const { return text("poolPassword"); }
    QString newMinerPassword() const { return text("newMinerPassword"); }
    QString apply() const { return text("apply"); }

    /// Addresses a confirmation names before it says how many more there are.
    static constexpr int kNamedAddresses = 3;

private:
    /// An address kept left to right inside right-to-left text.
    QString isolated(const QString &address) const;

    int m_language;
    const AppLocalizations &m_l10n;
};

} // namespace ravikhub
