/*
 * Runs one GET on a socket through readiness reports from the event loop, without keeping the
 * body. start() begins the connection, onWritable() confirms it and sends the request, and
 * onReadable() then passes each block to m_decoder, whose handlers relay head, data and end to the
 * caller's. finish() and abort() both mark the phase done, stop the decoder and close the socket,
 * but only finish() reports an end. Handlers belong in place before start(), since an unset one is
 * skipped without notice.
 */
#include "core/net/http_body_stream.h"

#include "core/net/plain_http_client.h"
#include "core/net/tcp_socket.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace ravikhub {

namespace {

// Read per readiness report: the notifier fires again while more is waiting, so a fast
// peer cannot keep this loop from the rest of the event loop.
constexpr qsizetype kReadBlock = 256 * 1024;

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

HttpBodyStream::HttpBodyStream(QNetworkRequest request, qint64 maxBodyBytes, std::chrono::milliseconds inactivity,
                               QObject *parent)
    : QObject(parent), m_request(std::move(request)), m_inactivity(inactivity), m_decoder(maxBodyBytes)
{
    // A handler that says stop, or calls abort(), ends the exchange without an end report.
    m_decoder.setHandlers(
        [this](const Head &head) {
            if (m_onHead && !m_onHead(head)) {
                abort();
                return false;
            }
            return true;
        },
        [this](const char *data, qsizetype size) {
            if (m_onData && !m_onData(data, size)) {
                abort();
                return false;
            }
            return true;
        },
        [this](const QString &error) { finish(error); });
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        // Dividing by 1000.0 keeps the fraction: a limit of 1500 ms reads as 1.5 s.
        finish(QStringLiteral("No data came for %1 s").arg(QString::number(m_inactivity.count() / 1000.0)));
    });
}

HttpBodyStream::~HttpBodyStream()
{
    closeSocket();
}

void HttpBodyStream::setHandlers(HeadHandler onHead, DataHandler onData, EndHandler onEnd)
{
    m_onHead = std::move(onHead);
    m_onData = std::move(onData);
    m_onEnd = std::move(onEnd);
}

void HttpBodyStream::start()
{
    const QUrl url = m_request.url();
    m_out = PlainHttpClient::requestText(m_request, "GET", {});
    int error = 0;
    m_fd = startTcpConnect(QHostAddress(url.host()), quint16(url.port(80)), &error);
    if (m_fd < 0) {
        const QString text = systemErrorText(error);
        // Queued, so the end handler never runs inside start(). The call is dropped if the stream
        // is destroyed first, and finish() ignores it after an abort().
        QMetaObject::invokeMethod(this, [this, text] { finish(text); }, Qt::QueuedConnection);
        return;
    }
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &HttpBodyStream::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &HttpBodyStream::onWritable);
    // The limit covers connecting and sending too, as only received bytes restart the timer. Zero
    // means no limit.
    if (m_inactivity.count() > 0)
        m_idle.start(m_inactivity);
}

void HttpBodyStream::abort()
{
    // The handlers stay: one of them may be running now. The phase keeps them from being called.
    m_phase = Phase::done;
    m_decoder.stop();
    closeSocket();
}

void HttpBodyStream::closeSocket()
{
    m_idle.stop();
    // The notifiers go quiet before the descriptor closes, because the system may give its number
    // to another socket at once.
    for (QSocketNotifier *notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->disconnect(this);
            notifier->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void HttpBodyStream::onWritable()
{
    if (m_fd < 0)
        return;
    if (m_phase == Phase::connecting) {
        int error = 0;
        socklen_t len = sizeof(error);
        // A non-blocking connect signals its outcome by becoming writable; SO_ERROR then holds 0
        // for success, or the reason it failed.
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            error = errno;
        if (error != 0) {
            finish(systemErrorText(error));
            return;
        }
        m_phase = Phase::sending;
    }
    sendSome();
}

void HttpBodyStream::sendSome()
{
    // send() may take only part of the request, so m_written keeps the place between calls: if 120
    // of 300 bytes went out, the next call offers the last 180.
    while (m_written < m_out.size()) {
        const ssize_t n = ::send(m_fd, m_out.constData() + m_written, size_t(m_out.size() - m_written), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return; // the write notifier reports when there is room
            finish(systemErrorText(errno));
            return;
        }
        m_written += n;
    }
    // A connected socket is writable nearly all the time, so leaving this notifier on would wake
    // the event loop without pause.
    m_writeNotifier->setEnabled(false);
    m_readNotifier->setEnabled(true);
    m_phase = Phase::receiving;
}

void HttpBodyStream::onReadable()
{
    if (m_fd < 0 || m_phase == Phase::done)
        return;
    QByteArray block(kReadBlock, Qt::Uninitialized);
    const ssize_t n = ::recv(m_fd, block.data(), size_t(block.size()), 0);
    if (n > 0) {
        if (m_inactivity.count() > 0)
            m_idle.start(m_inactivity);
        // The result can be ignored: whenever the decoder ends or is stopped, its handlers have
        // already gone through finish() or abort().
        m_decoder.feed(block.constData(), n);
        return;
    }
    if (n == 0) {
        // Zero bytes mean an orderly close. The decoder decides by the framing whether the body is
        // whole or cut.
        m_decoder.streamEnded(true, {});
        return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return;
    m_decoder.streamEnded(false, systemErrorText(errno));
}

void HttpBodyStream::finish(const QString &error)
{
    if (m_phase == Phase::done)
        return;
    // Set before anything else, so that a call back into finish() from the handler returns at
    // once.
    m_phase = Phase::done;
    m_decoder.stop();
    closeSocket();
    // Moved into a local, the handler runs at most once and stays alive during its own call, even
    // if it sets new handlers.
    const EndHandler onEnd = std::exchange(m_onEnd, nullptr);
    if (onEnd)
        onEnd(error);
}

} // namespace ravikhub
