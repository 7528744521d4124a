#include "core/net/http_probe.h"

#include "core/log/event_log.h"
#include "core/net/tcp_socket.h"

#include <QMetaObject>
#include <QTimerEvent>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace ravikhub {

namespace {

std::optional<qsizetype> findHeaderEnd(const QByteArray &data)
{
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    return end + 4;
}

// Decodes a chunked body starting at `from`; none while incomplete.
std::optional<QByteArray> decodeChunked(const QByteArray &data, qsizetype from, bool *malformed)
{
    QByteArray body;
    qsizetype pos = from;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return std::nullopt;
        QByteArray sizeText = data.mid(pos, lineEnd - pos);
        const qsizetype ext = sizeText.indexOf(';');
        if (ext >= 0)
            sizeText.truncate(ext);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            *malformed = true;
            return std::nullopt;
        }
        pos = lineEnd + 2;
        if (size == 0)
            return body; // trailers, if any, are not needed
        if (data.size() < pos + size + 2)
            return std::nullopt;
        body.append(data.constData() + pos, size);
        pos += size + 2;
    }
}

} // namespace

std::optional<HttpResponse> parseHttpResponse(const QByteArray &data, bool atEof, bool *malformed)
{
    bool dummy = false;
    bool &bad = malformed ? *malformed : dummy;
    bad = false;
    const auto headerEnd = findHeaderEnd(data);
    if (!headerEnd)
        return std::nullopt;

    const QList<QByteArray> lines = data.left(*headerEnd - 4).split('\n');
    const QList<QByteArray> statusParts = lines.value(0).trimmed().split(' ');
    if (statusParts.size() < 2 || !statusParts[0].startsWith("HTTP/")) {
        bad = true;
        return std::nullopt;
    }
    bool ok = false;
    HttpResponse response;
    response.statusCode = statusParts[1].toInt(&ok);
    if (!ok) {
        bad = true;
        return std::nullopt;
    }
    std::optional<qsizetype> contentLength;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        response.headers.append({QString::fromLatin1(name), QString::fromLatin1(value)});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
        else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0
                 && value.toLower().contains("chunked"))
            chunked = true;
    }

    if (chunked) {
        auto body = decodeChunked(data, *headerEnd, &bad);
        if (!body)
            return std::nullopt;
        response.body = std::move(*body);
        return response;
    }
    if (contentLength) {
        if (data.size() - *headerEnd < *contentLength)
            return std::nullopt; // still coming, or cut short at end of stream
        response.body = data.mid(*headerEnd, *contentLength);
        return response;
    }
    if (!atEof)
        return std::nullopt; // the body runs to the end of the stream
    response.body = data.mid(*headerEnd);
    return response;
}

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

void HttpProbe::watchSocket(bool readable, bool writable)
{
    if (m_multiplexer) {
        if (!m_multiplexer->watch(m_fd, this, readable, writable))
            finish(false);
        return;
    }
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

void HttpProbe::start()
{
    m_sentMicros = EventLog::nowMicros();
    if (m_limit.count() > 0)
        m_timerId = startTimer(m_limit, Qt::PreciseTimer);

    int error = 0;
    m_fd = startTcpConnect(m_address, m_port, &error);
    if (m_fd < 0) {
        QMetaObject::invokeMethod(this, [this] { finish(false); }, Qt::QueuedConnection);
        return;
    }
    watchSocket(false, true);
}

void HttpProbe::onSocketWritable()
{
    if (m_finished || m_fd < 0)
        return;
    if (!m_connected) {
        int error = 0;
        socklen_t len = sizeof(error);
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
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
    watchSocket(true, false);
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
        finish(tryParse(true));
        return;
    case ReadEnd::tooLarge:
    case ReadEnd::failed: // a reset among them
        finish(false);
        return;
    }
    if (tryParse(false))
        finish(true);
}

bool HttpProbe::tryParse(bool atEof)
{
    bool malformed = false;
    m_response = parseHttpResponse(m_buffer, atEof, &malformed);
    return m_response.has_value();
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
