#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

namespace ravikhub {

/// Sends runs of files to sockets with sendfile(2) on a few worker threads of its own, each
/// waiting on its sockets through an epoll queue. On loopback the receiving side's TCP work
/// runs in the sender's context: ten uploads to fast peers kept the one event loop busy for
/// the whole of them. The pump spreads that over cores and leaves the loop free.
///
/// The connection that hands a run over keeps owning its socket: it writes nothing to it
/// until the run comes back, it may still read from it (an early answer), and it never closes
/// it itself while the run is out: `stopAndClose` has the worker let go at its next check
/// (woken at once, or within `kCheckMs`), then closes the socket here. Everything but the
/// sending happens on the thread the pump lives on, and so does every report. The pump must
/// outlive the connections that use it.
class FilePump final : public QObject {
public:
    enum class Outcome {
        Done,     ///< the whole run went
        PeerGone, ///< the peer closed or reset the connection
        ByRead,   ///< sendfile refused the descriptor or the file ended early: the rest by a read
        Stopped,  ///< never reported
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

    /// Sends `length` bytes at `offset` of `file` (the caller may close its descriptor: the
    /// run holds a duplicate) to the non-blocking `socket`. `done` runs once, from the event
    /// loop, unless the run is stopped first. Null when the pump cannot take the run (no
    /// descriptor or thread left): the caller sends it itself.
    Handle start(int socket, int file, qint64 offset, qint64 length, std::function<void(Result)> done);
    /// Ends a run that has not come back: nothing is reported, and the socket is closed once
    /// the worker has let go of it.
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
