#pragma once

#include "core/miner/miner_status.h"

#include <QString>

#include <chrono>

namespace ravikhub {

class AppLocalizations;

/// The texts of the miner list's health marks, search, filter and accessible names, in the
/// five languages of `AppLocalizations` (a catalogue of its own, so that the 46 keys of the
/// main one stay as they are). Follows the language of the catalogue it is given.
class FleetViewTexts {
public:
    explicit FleetViewTexts(const AppLocalizations &l10n) : m_l10n(l10n) {}

    QString search() const { return text(Search); }
    QString searchPlaceholder() const { return text(SearchPlaceholder); }
    QString notAnsweringOnly() const { return text(NotAnsweringOnly); }
    /// "N answering, M not answering".
    QString healthCounts(int answering, int notAnswering) const;
    QString answering() const { return text(Answering); }
    QString notAnswering() const { return text(NotAnswering); }
    /// "Last answer 5 min ago".
    QString lastAnswerAgo(std::chrono::seconds elapsed) const;
    /// "Reason: ...", the reason as given (the caller makes it printable).
    QString reason(const QString &why) const;
    /// A short duration: seconds under a minute, then minutes, hours, days.
    QString duration(std::chrono::seconds elapsed) const;
    QString ringInProgress() const { return text(RingInProgress); }
    QString ringSucceeded() const { return text(RingSucceeded); }
    QString ringFailed() const { return text(RingFailed); }
    QString selected() const { return text(Selected); }
    QString notSelected() const { return text(NotSelected); }
    QString menu() const { return text(Menu); }
    QString lightLook() const { return text(LightLook); }
    QString darkLook() const { return text(DarkLook); }

    // The miner table's status column.
    QString statusHeading() const { return text(StatusHeading); }
    /// "Not answering for 3 min".
    QString notAnsweringFor(std::chrono::seconds elapsed) const;
    /// "Failed: reason", or the ring's "Failed" without a reason; the caller makes it printable.
    QString failedBecause(const QString &reason) const;
    /// The step of a running installation or action ("Updating: downloading 40 %"); empty for
    /// a phase where nothing runs.
    QString runningPhase(UpdatePhase phase, double progress) const;
    /// "Selected Version: 2025.01.2", the version shown once above the table.
    QString labelled(const QString &label, const QString &value) const;

    enum Key {
        Search,
        SearchPlaceholder,
        NotAnsweringOnly,
        HealthCounts,
        Answering,
        NotAnswering,
        LastAnswerAgo,
        Reason,
        Seconds,
        Minutes,
        Hours,
        Days,
        RingInProgress,
        RingSucceeded,
        RingFailed,
        Selected,
        NotSelected,
        Menu,
        LightLook,
        DarkLook,
        // The status column.
        StatusHeading,
        NotAnsweringFor,
        StatusFailed,
        StatusLoggingIn,
        StatusDownloading,
        StatusImageReady,
        StatusUploading,
        StatusRestarting,
        StatusSending,
        Percent,
        Labelled,
        KeyCount
    };
    QString text(Key key) const;

private:
    const AppLocalizations &m_l10n;
};

} // namespace ravikhub
