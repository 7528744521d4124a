#include "core/locking/miner_process_lock.h"

#include "core/miner/miner.h"

#include <QDir>

namespace ravikhub {

QString MinerProcessLock::fileName(const Miner &miner)
{
    QString name = miner.uri().host() + QLatin1Char('_') + QString::number(miner.uri().port(80));
    // The host is an address the list parsed; anything else in a file name is replaced all the same.
    for (QChar &c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    return name + QStringLiteral(".lock");
}

std::unique_ptr<MinerProcessLock> MinerProcessLock::tryTake(const QString &directory, const Miner &miner, QString *reason)
{
    if (!QDir().mkpath(directory)) {
        *reason = QStringLiteral("Cannot create the folder of the miners' locks ") + directory + QLatin1Char('.');
        return nullptr;
    }
    QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    std::unique_ptr<MinerProcessLock> lock(new MinerProcessLock(directory + QLatin1Char('/') + fileName(miner)));
    // Never stale by age: an installation may take many minutes. A lock whose process is gone
    // is stale whatever its age.
    lock->m_file.setStaleLockTime(0);
    if (lock->m_file.tryLock(0))
        return lock;
    if (lock->m_file.error() == QLockFile::LockFailedError)
        *reason = QStringLiteral("Another RavikHUB process is working on this miner.");
    else
        *reason = QStringLiteral("Cannot take the lock of this miner in ") + directory + QLatin1Char('.');
    return nullptr;
}

} // namespace ravikhub
