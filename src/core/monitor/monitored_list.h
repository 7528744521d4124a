#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace ravikhub {

/// Reads the addresses stored under `monitored_miners`: a JSON list of texts, in order. None
/// when the stored text is not such a list (not JSON, nested too deep, not a list, or holding
/// anything but texts); then `error`, when given, says which: for a text that is not JSON, the
/// parser's FormatException (it shows the token where parsing stopped). The stored text may
/// have been edited by hand or cut short.
std::optional<QStringList> parseMonitoredList(const QByteArray &stored, QString *error = nullptr);

/// The stored form of `addresses`: a compact JSON list of texts.
QString monitoredListText(const QStringList &addresses);

/// A miner address as it may be stored: an IPv4 address (the rule of the scan ranges) with an
/// optional port, A.B.C.D or A.B.C.D:PORT (PORT 1 to 65535, no leading zero).
bool isMonitoredAddress(const QString &text);

/// What names one miner: "A.B.C.D" and "A.B.C.D:80" are the same miner (a miner answers on
/// port 80 unless a port is given). Empty for text that is not a miner address.
QString monitoredMinerKey(const QString &address);

/// Whether an entry of `list` names the miner of `key` (a `monitoredMinerKey`).
bool listsMiner(const QStringList &list, const QString &key);

/// A stored list checked entry by entry.
struct CheckedMonitoredList {
    QStringList addresses; ///< the miner addresses, each miner once, in order, as first written
    QStringList refused;   ///< entries that are not miner addresses (`isMonitoredAddress`)
    QStringList repeated;  ///< entries naming a miner that an earlier entry names already
};
CheckedMonitoredList checkMonitoredList(const QStringList &entries);

/// An entry as it may be quoted in a line: control characters escaped, at most 64 characters.
QString quotedEntry(const QString &entry);

/// The lock that orders changes of the stored list between processes (the application, the
/// agent service and `ravikhub-cli devices`): a QLockFile beside the preferences file, held
/// while this object lives. QSettings keeps its own "<file>.lock" for single writes; this one
/// spans a read and the write that follows.
class MonitoredListLock {
public:
    /// How long a change waits for another process's change to end. Holders keep the lock for
    /// one read and one write of a small file; a lock left by a dead process is taken at once.
    static constexpr std::chrono::milliseconds kWait{5000};

    /// Waits up to `wait` for the lock (the preferences folder is made if missing); 0 tries
    /// once.
    explicit MonitoredListLock(const QString &preferencesFile, std::chrono::milliseconds wait = kWait);

    bool isLocked() const { return m_file.isLocked(); }
    QString fileName() const { return m_file.fileName(); }

private:
    QLockFile m_file;
};

} // namespace ravikhub
