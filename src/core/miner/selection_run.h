#pragma once

// What the bulk update and the actions on the selection share: the wait for a place in the
// bound of parallel work, and one report of a refused password for the whole run.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace ravikhub {

class EventLog;
class LockReentrantWithLimit;

/// Waits for a place in `bound`, trying again at each release: true once a place is held;
/// false, holding nothing, when `owner` (who owns `bound`) went away meanwhile.
QCoro::Task<bool> takePlace(LockReentrantWithLimit &bound, QPointer<QObject> owner);

/// The refused password of one run over many miners, reported once: the first miner that
/// refused it is named in one information record.
class WrongPasswordReport {
public:
    /// True when this was the first refusal, now reported; a later one is the caller's to
    /// record as any other failure.
    bool refusedBy(const QString &minerName, EventLog &log);
    const std::optional<QString> &message() const { return m_message; }

private:
    std::optional<QString> m_message;
};

} // namespace ravikhub
