#pragma once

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
        KeyCount
    };
    QString text(Key key) const;

private:
    const AppLocalizations &m_l10n;
};

} // namespace ravikhub
