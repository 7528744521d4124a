#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

namespace ravikhub {

/// Sends runs of files to sockets with sendfile(2) on worker threads of its own, each waiting
/// on its sockets through an epoll queue. On loopback the receiver's TCP work runs in the
/// sender's context: ten uploads to fast peers kept the one event loop busy throughout.
///
/// The connection that hands a run over keeps its socket: it writes nothing to it until the
/// run comes back, may still read from it, and never closes it while the run is out
/// (`stopAndClose` does, once the worker has let go). All but the sending, every report
/// included, happens on the pump's thread. The pump must outlive the connections using it.
class FilePump final : public QObject {
public:
    enum class Outcome {
        Done,     ///< the whole run went
        PeerGone, ///< the peer closed or reset the connection
        ByRead,   ///< sendfile refused the descriptor or the file ended early: the rest by a read
    };
    struct Result {
        qint64 sent = 0;
        Outcome outcome = Outcome::Done;
    };
    struct Run;
    using Handle = std::shared_ptr<Run>;

    /// The longest a worker with runs waits before it looks at their stop flags again.
    static constexpr int kCheckMs = 50;

    /// `workers` threads, started with the first run.
    explicit FilePump(int workers, QObject *parent = nullptr);
    ~FilePump() override;

    /// Sends `length` bytes at `offset` of `file` (the run holds a duplicate of it) to the
    /// non-blocking `socket`; `done` runs once from the event loop unless the run is stopped
    /// first. Null when no descriptor or thread is left: the caller sends the run itself.
    Handle start(int socket, int file, qint64 offset, qint64 length, std::function<void(Result)> done);
    /// Ends a run that has not come back: nothing is reported, and the socket is closed once
    /// the worker has let go of it (woken at once, or within `kCheckMs`).
    void stopAndClose(const Handle &run);

private:
    struct Worker;
    void work(Worker &worker);
    void delivered(const Handle &run);

    const int m_workerCount;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::unordered_set<Handle> m_inFlight; ///< handed out and not yet back
    std::atomic<bool> m_quit{false};
};

} // namespace ravikhub
