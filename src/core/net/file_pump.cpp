#include "core/net/file_pump.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <unistd.h>

namespace ravikhub {

namespace {

// Sent to one socket per readiness report at most, so that a worker's runs share it.
constexpr qint64 kSendPerTurn = 4 * 1024 * 1024;

} // namespace

struct FilePump::Run {
    int socket = -1;
    int file = -1; ///< a duplicate, closed once the run is back
    qint64 offset = 0;
    qint64 left = 0;
    std::atomic<bool> stop{false};
    bool ended = false; ///< the worker's
    Result result;      ///< written by the worker before the run comes back
    // The pump's thread only:
    Worker *worker = nullptr;
    std::function<void(Result)> done; ///< empty once stopped
    bool closeSocket = false;
};

struct FilePump::Worker {
    int queue = -1; ///< epoll over the runs' sockets and `wake`
    int wake = -1;  ///< eventfd: a new run, a stop, or the end
    std::mutex mutex;
    std::vector<Handle> inbox; ///< guarded by `mutex`
    int load = 0;              ///< the pump's thread: runs handed over and not back
    std::thread thread;

    ~Worker()
    {
        if (queue >= 0)
            ::close(queue);
        if (wake >= 0)
            ::close(wake);
    }
    void poke() const
    {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
    }
};

FilePump::FilePump(int workers, QObject *parent) : QObject(parent), m_workerCount(std::max(1, workers)) {}

FilePump::~FilePump()
{
    m_quit = true;
    for (const std::unique_ptr<Worker> &worker : m_workers) {
        worker->poke();
        worker->thread.join();
    }
    // Runs whose report had not been delivered: the workers have let go of every one.
    for (const Handle &run : m_inFlight) {
        ::close(run->file);
        if (run->closeSocket)
            ::close(run->socket);
    }
}

FilePump::Handle FilePump::start(int socket, int file, qint64 offset, qint64 length, std::function<void(Result)> done)
{
    if (m_quit || socket < 0 || file < 0 || offset < 0 || length <= 0)
        return nullptr;
    if (m_workers.empty()) {
        for (int i = 0; i < m_workerCount; ++i) {
            auto worker = std::make_unique<Worker>();
            worker->queue = ::epoll_create1(EPOLL_CLOEXEC);
            worker->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            epoll_event event{.events = EPOLLIN, .data = {.ptr = nullptr}};
            if (worker->queue < 0 || worker->wake < 0 || ::epoll_ctl(worker->queue, EPOLL_CTL_ADD, worker->wake, &event) != 0)
                break;
            try {
                worker->thread = std::thread([this, w = worker.get()] { work(*w); });
            } catch (const std::system_error &) {
                break;
            }
            m_workers.push_back(std::move(worker));
        }
        if (m_workers.empty())
            return nullptr;
    }
    auto run = std::make_shared<Run>();
    run->file = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (run->file < 0)
        return nullptr;
    run->socket = socket;
    run->offset = offset;
    run->left = length;
    run->done = std::move(done);
    run->worker = std::min_element(m_workers.begin(), m_workers.end(),
                                   [](const auto &a, const auto &b) { return a->load < b->load; })->get();
    ++run->worker->load;
    m_inFlight.insert(run);
    {
        const std::lock_guard lock(run->worker->mutex);
        run->worker->inbox.push_back(run);
    }
    run->worker->poke();
    return run;
}

void FilePump::stopAndClose(const Handle &run)
{
    run->done = nullptr;
    run->closeSocket = true;
    run->stop = true;
    run->worker->poke();
}

void FilePump::delivered(const Handle &run)
{
    if (m_inFlight.erase(run) == 0)
        return;
    --run->worker->load;
    ::close(run->file);
    if (run->closeSocket)
        ::close(run->socket);
    else if (const std::function<void(Result)> done = std::exchange(run->done, nullptr))
        done(run->result);
}

// A worker's thread: sends each of its runs as its socket takes it, and hands a run back
// (to the pump's thread, as a queued call) once it went, failed, or was stopped.
void FilePump::work(Worker &worker)
{
    std::vector<Handle> runs;
    const auto send = [](Run &run) {
        for (qint64 budget = kSendPerTurn; budget > 0 && run.left > 0;) {
            off_t at = off_t(run.offset);
            const ssize_t n = ::sendfile(run.socket, run.file, &at, size_t(std::min(run.left, budget)));
            if (n > 0) {
                run.offset += n;
                run.left -= n;
                run.result.sent += n;
                budget -= n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            run.ended = true;
            run.result.outcome = n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) ? Outcome::PeerGone
                                                                                                       : Outcome::ByRead;
            return;
        }
        if (run.left == 0) {
            run.ended = true;
            run.result.outcome = Outcome::Done;
        }
    };
    epoll_event events[64];
    while (!m_quit) {
        // Idle, it waits for its next run without a bound: a poke brings every change.
        const int ready = ::epoll_wait(worker.queue, events, 64, runs.empty() ? -1 : kCheckMs);
        for (int i = 0; i < ready; ++i) {
            if (Run *run = static_cast<Run *>(events[i].data.ptr)) {
                if (!run->ended && !run->stop)
                    send(*run);
                continue;
            }
            quint64 count = 0;
            [[maybe_unused]] const ssize_t n = ::read(worker.wake, &count, sizeof count);
            const std::lock_guard lock(worker.mutex);
            for (Handle &run : worker.inbox) {
                epoll_event event{.events = EPOLLOUT, .data = {.ptr = run.get()}};
                if (::epoll_ctl(worker.queue, EPOLL_CTL_ADD, run->socket, &event) != 0) {
                    run->ended = true;
                    run->result.outcome = Outcome::ByRead;
                }
                runs.push_back(std::move(run));
            }
            worker.inbox.clear();
        }
        // Reports of this batch stay valid: a run leaves `runs` only after its last event.
        const auto back = std::partition(runs.begin(), runs.end(), [](const Handle &run) { return !run->ended && !run->stop; });
        for (auto it = back; it != runs.end(); ++it) {
            ::epoll_ctl(worker.queue, EPOLL_CTL_DEL, (*it)->socket, nullptr);
            QMetaObject::invokeMethod(this, [this, run = *it] { delivered(run); }, Qt::QueuedConnection);
        }
        runs.erase(back, runs.end());
    }
    for (const Handle &run : runs)
        ::epoll_ctl(worker.queue, EPOLL_CTL_DEL, run->socket, nullptr);
}

} // namespace ravikhub
