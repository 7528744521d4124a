/*
 * Carries caught signals out of the handler: onSignal writes each number as one byte, and the
 * notifier's lambda reads the bytes on the event loop and emits received for each. The two sides
 * share pipeSockets, whose first entry also tells whether a SignalPipe is already in place.
 */
#include "signal_pipe.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace ravikhub::cli {

namespace {
// What the handler may touch: a descriptor, written with write(2) alone.
int pipeSockets[2] = {-1, -1};

void onSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const auto written = ::write(pipeSockets[0], &byte, 1);
}
} // namespace

SignalPipe::SignalPipe(std::initializer_list<int> caught, QObject *parent) : QObject(parent), m_signals(caught)
{
    if (pipeSockets[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeSockets) != 0)
        return;
    // Up to 16 signals are taken per wake-up; bytes left in the socket wake the notifier again.
    m_notifier = new QSocketNotifier(pipeSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        const auto n = ::read(pipeSockets[1], bytes, sizeof bytes);
        for (ssize_t i = 0; i < n; ++i)
            emit received(int(bytes[i]));
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : m_signals)
        ::sigaction(signal, &action, nullptr);
}

SignalPipe::~SignalPipe()
{
    if (!m_notifier)
        return;
    // The handlers go before the sockets, so that no late signal writes to a closed descriptor.
    for (int signal : m_signals)
        std::signal(signal, SIG_DFL);
    delete m_notifier;
    ::close(pipeSockets[0]);
    ::close(pipeSockets[1]);
    pipeSockets[0] = pipeSockets[1] = -1;
}

} // namespace ravikhub::cli
