#pragma once

#include "core/async/timer_queue.h"

#include <QAbstractEventDispatcher>
#include <QHash>

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QSocketNotifier;

namespace ravikhub {

/// An event loop for a process with thousands of open sockets: Linux's epoll, so that a turn of
/// the loop costs what is ready rather than what is open.
///
/// Qt's own loops (GLib's and Qt's poll loop) hand every socket notifier of the thread to
/// `poll` on every turn; the agent, with a WebSocket connection per monitored miner and about a
/// thousand turns a second at 5,000 miners, spent most of its time there. Here each notifier's
/// socket stays registered with one epoll instance and only ready sockets come back.
///
/// GLib's default context runs inside this loop too: the keychain's libsecret backend completes
/// its D-Bus calls there. Its few descriptors and the epoll set's own descriptor are waited on
/// together, so a turn still costs a `poll` over a handful of descriptors.
///
/// A write notifier on a socket is not handed to epoll at first: it is activated on the next
/// turn as if the socket were writable, which it nearly always is. Qt enables a socket's write
/// notifier for every write and disables it once the bytes are out, so this saves two
/// `epoll_ctl` calls a write (at 5,000 miners, thousands a second). Every owner of a socket's
/// write notifier handles a write that would block by leaving the notifier enabled; only then is
/// the socket watched for room.
///
/// Qt's timers and the entries of every `TimerQueue` are one `TimerSchedule`, fired as Qt's loops
/// fire timers: one that fell behind runs once and keeps its interval from then on; none fires
/// again from inside its own handler. Events posted from any thread wake the loop (an eventfd).
///
/// Install it for the main thread before the application object exists:
/// `QCoreApplication::setEventDispatcher(new EpollEventDispatcher)`.
class EpollEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollEventDispatcher(QObject *parent = nullptr);
    ~EpollEventDispatcher() override;

    /// False when the kernel refused an epoll instance or an eventfd; then use Qt's own loop.
    bool isValid() const { return m_epoll >= 0 && m_wakeFd >= 0; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    /// Every timer of the thread: Qt's and the entries of its `TimerQueue`s.
    TimerSchedule &timers() { return m_schedule; }
    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    using Clock = std::chrono::steady_clock;

    struct Timer {
        qint64 interval; // ms
        Qt::TimerType type;
        QObject *object;
        TimerSchedule::Handle entry;
    };
    struct Socket {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        QSocketNotifier *exception = nullptr;
        quint32 events = 0;       // as registered with epoll
        bool isSocket = false;    // else a pipe, an eventfd...: its write notifier goes to epoll
        bool writeWaits = false;  // an activation found no room: epoll watches for it
    };

    void updateSocket(int fd);
    bool activateSockets(int count);
    struct GlibTurn;

    int m_epoll = -1;
    int m_wakeFd = -1;
    std::atomic<bool> m_wakeUpPending{false};
    std::atomic<bool> m_interrupted{false};

    QHash<int, Socket> m_sockets;                       // fd -> its notifiers
    std::set<QSocketNotifier *> m_pending;              // ready, not yet activated, this turn
    std::set<QSocketNotifier *> m_tryWrite;             // write notifiers to activate on the next turn
    std::map<int, Timer> m_timers;                      // Qt's timers: id -> timer
    TimerSchedule m_schedule;
    std::vector<epoll_event> m_ready;
    std::unique_ptr<GlibTurn> m_glib;
};

/// The agent's loop for the main thread, to call before the application object exists: an
/// EpollEventDispatcher, unless RAVIKHUB_QT_EVENT_LOOP asks for Qt's own loop (to compare the
/// two) or the kernel refused one. True when installed.
bool installAgentEventLoop();

} // namespace ravikhub
