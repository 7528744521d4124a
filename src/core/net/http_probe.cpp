#include "core/net/http_probe.h"

#include "core/log/event_log.h"
#include "core/net/http_answer_parser.h"
#include "core/net/tcp_socket.h"

#include <QMetaObject>
#include <QTimerEvent>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace ravikhub {

QByteArray HttpProbe::requestText(const QString &hostHeader)
{
    return "GET / HTTP/1.1\r\nHost: " + hostHeader.toLatin1() + "\r\nConnection: close\r\n\r\n";
}

HttpProbe::HttpProbe(const QHostAddress &address, quint16 port, const QString &hostHeader,
                     std::chrono::milliseconds limit, Done done, QObject *parent,
                     SocketMultiplexer *multiplexer)
    : QObject(parent), m_address(address), m_port(port), m_request(requestText(hostHeader)), m_limit(limit),
      m_done(std::move(done)), m_multiplexer(multiplexer && multiplexer->isValid() ? multiplexer : nullptr)
{
}

bool HttpProbe::watchSocket(bool readable, bool writable)
{
    if (m_multiplexer) // the first watch is at the start, before the connection is made
        return m_connected ? m_multiplexer->watch(m_fd, this, readable, writable)
                           : m_multiplexer->add(m_fd, this, readable, writable);
    if (readable && !m_readNotifier) {
        m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_readNotifier.get(), &QSocketNotifier::activated, this, [this] { onSocketReadable(); });
    }
    if (writable && !m_writeNotifier) {
        m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
        connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, [this] { onSocketWritable(); });
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(writable);
    return true;
}

HttpProbe::~HttpProbe()
{
    closeSocket();
}

void HttpProbe::closeSocket()
{
    // A notifier may be the one whose signal is being delivered right now.
    for (auto *notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
    }
    if (m_fd >= 0) {
        if (m_multiplexer)
            m_multiplexer->remove(m_fd);
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_timerId) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

bool HttpProbe::start()
{
    m_sentMicros = EventLog::nowMicros();
    int error = 0;
    m_fd = startTcpConnect(m_address, m_port, &error);
    if (m_fd >= 0 && !watchSocket(false, true)) {
        error = errno;
        closeSocket();
    }
    if (m_fd < 0) {
        if (isLocalShortage(error))
            m_localError = error;
        else
            m_connectError = error;
        QMetaObject::invokeMethod(this, [this] { finish(false); }, Qt::QueuedConnection);
        return m_localError == 0;
    }
    if (m_limit.count() > 0)
        m_timerId = startTimer(m_limit, Qt::PreciseTimer);
    return true;
}

void HttpProbe::onSocketWritable()
{
    if (m_finished || m_fd < 0)
        return;
    if (!m_connected) {
        int error = 0;
        socklen_t len = sizeof(error);
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            m_connectError = error != 0 ? error : errno;
            finish(false);
            return;
        }
        m_connected = true;
    }
    while (m_written < m_request.size()) {
        const ssize_t n = ::send(m_fd, m_request.constData() + m_written, size_t(m_request.size() - m_written),
                                 MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            finish(false);
            return;
        }
        m_written += n;
    }
    if (!watchSocket(true, false))
        finish(false);
}

void HttpProbe::onSocketReadable()
{
    if (m_finished || m_fd < 0 || !m_connected)
        return;
    int error = 0;
    switch (readAvailable(m_fd, m_buffer, kMaxResponseBytes, &error)) {
    case ReadEnd::wouldBlock:
        break;
    case ReadEnd::endOfStream:
        finish(tryParse(true) == Parse::complete);
        return;
    case ReadEnd::tooLarge:
    case ReadEnd::failed: // a reset among them
        finish(false);
        return;
    }
    if (const Parse parse = tryParse(false); parse != Parse::incomplete)
        finish(parse == Parse::complete); // a malformed answer is no miner's: no need to wait for more
}

HttpProbe::Parse HttpProbe::tryParse(bool atEof)
{
    HttpAnswer answer = parseHttpAnswer(m_buffer, atEof, kMaxResponseBytes);
    switch (answer.state) {
    case HttpAnswer::State::complete:
        m_response = std::move(answer.response);
        return Parse::complete;
    case HttpAnswer::State::incomplete:
        return Parse::incomplete;
    case HttpAnswer::State::malformed:
    case HttpAnswer::State::tooLarge:
        break;
    }
    return Parse::failed;
}

void HttpProbe::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        finish(false);
}

void HttpProbe::finish(bool ok)
{
    if (m_finished)
        return;
    m_finished = true;
    if (!ok)
        m_response.reset();
    closeSocket();
    m_buffer.clear();
    if (m_done)
        m_done(*this);
    emit finished();
}

} // namespace ravikhub
