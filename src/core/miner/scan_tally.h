#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace ravikhub {

/// What a scan has met so far, address by address.
struct ScanTally {
    quint64 total = 0;       ///< addresses the scan walks
    quint64 probed = 0;      ///< addresses whose probe has ended
    quint64 reachable = 0;   ///< of them, a host answered (a page, or a refused connection)
    quint64 unreachable = 0; ///< of them, this machine had no route to the address
    quint64 found = 0;       ///< miners recognised
    int firstUnreachableError = 0; ///< the system's error number for the first with no route

    /// Neither answered nor refused nor unreachable: nothing there, or a host that stays silent.
    quint64 silent() const { return probed - reachable - unreachable; }
};

} // namespace ravikhub

Q_DECLARE_METATYPE(ravikhub::ScanTally)
