#include "core/miner/selection_run.h"

#include "core/locking/lock.h"
#include "core/log/event_log.h"

namespace ravikhub {

QCoro::Task<bool> takePlace(LockReentrantWithLimit &bound, QPointer<QObject> owner)
{
    while (!bound.tryAcquire()) {
        // The wait does not touch the bound, which may go with its owner meanwhile.
        QCoro::Task<void> turn = bound.waitForRelease();
        co_await turn;
        if (!owner)
            co_return false;
    }
    co_return true;
}

bool WrongPasswordReport::refusedBy(const QString &minerName, EventLog &log)
{
    if (m_message)
        return false;
    m_message = QStringLiteral("Wrong Miner Password detected for miner: ") + minerName;
    log.info(*m_message);
    return true;
}

} // namespace ravikhub
