#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace ravikhub {

class Miner;

/// A lock file per miner in a folder that the processes of one user share (the runtime
/// folder): held while a process installs firmware on that miner or acts on it, so that the
/// window and a CLI, or two CLIs, never work on one miner at once. A process that ended
/// without letting go (killed) leaves a lock whose owner is gone: the next taker takes it over.
class MinerProcessLock {
public:
    /// Takes the lock of `miner` without waiting. None when another live process holds it, or
    /// when the folder cannot hold it; `reason` then says which.
    static std::unique_ptr<MinerProcessLock> tryTake(const QString &directory, const Miner &miner, QString *reason);

    /// The lock file's name for `miner`: its address and port.
    static QString fileName(const Miner &miner);

private:
    explicit MinerProcessLock(const QString &path) : m_file(path) {}
    QLockFile m_file;
};

} // namespace ravikhub
