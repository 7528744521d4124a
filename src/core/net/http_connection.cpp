#include "core/net/http_connection.h"

#include <algorithm>
#include <cerrno>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ravikhub {

namespace {

// Read per readiness report: the socket is reported again while more is waiting, so a fast
// peer cannot keep this connection from the rest of the event loop.
constexpr qint64 kReadPerTurn = 256 * 1024;
// Each block of a streamed request body read from its source (what a file does not send itself).
constexpr qint64 kBodyBlock = 64 * 1024;
// Written per writability report at most, so that the rest of the event loop (the agent's
// heartbeats) is not kept waiting. bench_upload: ten uploads to fast peers held a 1 ms timer
// back by 48-61 ms a turn unbounded, 15-25 ms at 4 MiB, 4-7 ms at 1 MiB, in the same time.
constexpr qint64 kWritePerTurn = 1024 * 1024;

} // namespace

HttpConnection::HttpConnection(SocketMultiplexer &multiplexer, QObject *parent, FilePump *pump)
    : QObject(parent), m_multiplexer(multiplexer), m_pump(pump)
{
}

HttpConnection::~HttpConnection()
{
    closeSocket();
}

bool HttpConnection::connectTo(const QHostAddress &address, quint16 port, int *error)
{
    m_fd = startTcpConnect(address, port, error);
    if (m_fd < 0)
        return false;
    if (!m_multiplexer.add(m_fd, this, false, true)) {
        *error = errno;
        closeSocket();
        return false;
    }
    m_watching = kWritable;
    return true;
}

void HttpConnection::start(Exchange exchange, Done done)
{
    m_current = std::make_unique<Current>(Current{std::move(exchange), {}});
    m_done = std::move(done);
    m_onIdleEnd = nullptr;
    m_out = std::move(m_current->exchange.request);
    m_written = 0;
    m_bodyLeft = m_current->exchange.body.size;
    m_fileRefused = false;
    m_sending = true;
    m_received = 0;
    // A new decoder per answer; the previous one may still be on the stack of the read that
    // ended its answer and started this exchange.
    m_decoder = std::make_shared<HttpBodyDecoder>(m_current->exchange.maxBodyBytes, m_current->exchange.head);
    HttpBodyDecoder *decoder = m_decoder.get();
    decoder->setHandlers(
        [this](const HttpBodyDecoder::Head &head) {
            m_current->response.statusCode = head.statusCode;
            m_current->response.headers = head.headers;
            if (m_current->exchange.onHead && !m_current->exchange.onHead(head)) {
                abandon();
                return false;
            }
            return true;
        },
        [this](const char *data, qsizetype size) {
            if (m_current->exchange.collect) {
                m_current->response.body.append(data, size);
                return true;
            }
            if (m_current->exchange.onData && !m_current->exchange.onData(data, size)) {
                abandon();
                return false;
            }
            return true;
        },
        [this, decoder](const QString &error) { ended(*decoder, error); });
    if (m_connected)
        writeSome(); // a kept-alive connection is writable: no need to wait for the loop
}

void HttpConnection::abandon()
{
    m_done = nullptr;
    m_onIdleEnd = nullptr;
    if (m_decoder)
        m_decoder->stop();
    m_decoder.reset();
    closeSocket();
}

void HttpConnection::park(std::function<void()> onIdleEnd)
{
    m_onIdleEnd = std::move(onIdleEnd);
    watchFor(kReadable);
}

void HttpConnection::closeSocket()
{
    if (m_fd >= 0) {
        m_multiplexer.remove(m_fd);
        if (m_pumping) // a worker may still be sending on it: closed once it has let go
            m_pump->stopAndClose(std::exchange(m_pumping, nullptr));
        else
            ::close(m_fd);
        m_fd = -1;
    }
    m_watching = kNotWatched;
    m_sending = false;
    m_out = QByteArray();
}

void HttpConnection::onSocketWritable()
{
    if (m_fd < 0)
        return;
    if (!m_connected) {
        int error = 0;
        socklen_t len = sizeof(error);
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            error = errno;
        if (error != 0) {
            finish({.error = systemErrorText(error), .connectError = error});
            return;
        }
        m_connected = true;
    }
    if (m_done && m_sending)
        writeSome();
    else
        watchFor(kReadable);
}

void HttpConnection::writeSome()
{
    if (m_pumping)
        return; // the socket is the pump's until the run comes back
    for (qint64 budget = kWritePerTurn; m_sending;) {
        if (budget <= 0) {
            watchFor(kReadable | kWritable); // the rest on the loop's next turn
            return;
        }
        if (m_written == m_out.size()) {
            const qint64 fromFile = sendFromFile(budget);
            if (fromFile < 0)
                return;
            if (fromFile > 0) {
                budget -= fromFile;
                continue;
            }
            if (!refill())
                return;
        }
        const ssize_t n = ::send(m_fd, m_out.constData() + m_written, size_t(m_out.size() - m_written), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                watchFor(kReadable | kWritable); // an answer may come before the request is through
                return;
            }
            stopSending();
            return;
        }
        m_written += n;
        budget -= n;
    }
}

// The peer closed or reset the connection, or the request is through: what the peer sent,
// an answer among it, is still read, and the read says how the exchange ends.
void HttpConnection::stopSending()
{
    m_sending = false;
    m_out = QByteArray();
    watchFor(kReadable);
}

// Sends the body's next run straight from its file, no block of the image in memory. Returns
// the bytes sent; 0 when the next bytes are to come through `read` (no file run, sendfile
// refused, the file ends early); -1 when the socket is full, the peer left, or the pump has it.
qint64 HttpConnection::sendFromFile(qint64 budget)
{
    if (m_fileRefused || m_bodyLeft <= 0 || !m_current->exchange.body.fileRun || !m_current->exchange.body.skip)
        return 0;
    const HttpBodySource::FileRun run = m_current->exchange.body.fileRun();
    if (run.fd < 0 || run.offset < 0 || run.length <= 0)
        return 0;
    if (m_pump) {
        m_pumping = m_pump->start(m_fd, run.fd, run.offset, std::min(run.length, m_bodyLeft),
                                  [this](FilePump::Result result) { pumped(result); });
        if (m_pumping) {
            watchFor(kReadable); // an answer may come before the request is through
            return -1;
        }
    }
    off_t offset = off_t(run.offset);
    const qint64 count = std::min({run.length, m_bodyLeft, budget});
    for (;;) {
        const ssize_t n = ::sendfile(m_fd, run.fd, &offset, size_t(count));
        if (n > 0) {
            m_bodyLeft -= n;
            m_current->exchange.body.skip(n);
            return n;
        }
        if (n == 0)
            return 0;
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN:
            watchFor(kReadable | kWritable);
            return -1;
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
            stopSending();
            return -1;
        default: // EINVAL, ENOSYS: a descriptor or system sendfile does not serve; a read error the read reports
            m_fileRefused = true;
            return 0;
        }
    }
}

// A file run is back from the pump: the request goes on from where it left the body.
void HttpConnection::pumped(FilePump::Result result)
{
    m_pumping.reset();
    if (result.sent > 0) {
        m_bodyLeft -= result.sent;
        m_current->exchange.body.skip(result.sent);
    }
    if (result.outcome == FilePump::Outcome::PeerGone) {
        stopSending();
        return;
    }
    if (result.outcome == FilePump::Outcome::ByRead)
        m_fileRefused = true;
    writeSome();
}

// The next block of a streamed body; false once the request is through or has failed.
bool HttpConnection::refill()
{
    if (m_bodyLeft <= 0) {
        stopSending();
        return false;
    }
    m_out.resize(qsizetype(qMin(kBodyBlock, m_bodyLeft)));
    QString error;
    const HttpBodySource &body = m_current->exchange.body;
    const qint64 n = body.read ? body.read(m_out.data(), m_out.size(), &error) : -1;
    if (n <= 0 || n > m_out.size()) {
        fail(error.isEmpty() ? QStringLiteral("The request's body ended before its stated length") : error,
             Failure::Cause::Other);
        return false;
    }
    m_out.truncate(qsizetype(n));
    m_written = 0;
    m_bodyLeft -= n;
    return true;
}

void HttpConnection::watchFor(int what)
{
    if (what == m_watching || m_fd < 0)
        return;
    if (m_multiplexer.watch(m_fd, this, what & kReadable, what & kWritable))
        m_watching = what;
}

void HttpConnection::onSocketReadable()
{
    if (m_fd < 0)
        return;
    if (!m_done) { // idle: the peer closed it or sent something nobody asked for
        if (const std::function<void()> idleEnd = std::exchange(m_onIdleEnd, nullptr))
            idleEnd();
        else
            closeSocket();
        return;
    }
    if (!m_connected)
        return;
    // Kept for the whole read: an end reported from here may start the next exchange.
    const std::shared_ptr<HttpBodyDecoder> decoder = m_decoder;
    char block[16384];
    for (qint64 taken = 0; taken < kReadPerTurn;) {
        const ssize_t n = ::recv(m_fd, block, sizeof block, 0);
        if (n > 0) {
            m_received += n;
            taken += n;
            const qint64 maxAnswerBytes = m_current->exchange.maxAnswerBytes;
            if (maxAnswerBytes >= 0 && m_received > maxAnswerBytes) {
                fail(answerTooLargeText(qsizetype(maxAnswerBytes)), Failure::Cause::TooLarge);
                return;
            }
            if (!decoder->feed(block, n) || decoder != m_decoder || m_fd < 0)
                return; // ended, stopped, or another exchange has begun
            continue;
        }
        if (n == 0) {
            decoder->streamEnded(true, {});
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        if (errno == EINTR)
            continue;
        const int error = errno;
        if (error == ECONNRESET) { // only an answer framed by itself has come whole
            decoder->streamEnded(false, systemErrorText(error));
            return;
        }
        fail(systemErrorText(error), Failure::Cause::Transport);
        return;
    }
}

void HttpConnection::ended(const HttpBodyDecoder &decoder, const QString &error)
{
    if (!m_done) // nothing to report to, and the exchange's state is gone
        return;
    End end;
    if (error.isEmpty()) {
        // The body grew by blocks; an answer is often kept (the event log's), so it keeps
        // only its own size.
        m_current->response.body.squeeze();
        end.response = std::move(m_current->response);
        end.reusable = decoder.endedFramed() && decoder.head().keepAlive && !decoder.hadLeftOver() && !m_sending;
    } else {
        end.error = error;
        end.cause = decoder.endedTooLarge() ? Failure::Cause::TooLarge : Failure::Cause::Transport;
        end.cut = decoder.endedCut();
        end.nothingCame = end.cut && m_received == 0;
    }
    finish(std::move(end));
}

// Ends the exchange for a failure the decoder did not see.
void HttpConnection::fail(const QString &error, Failure::Cause cause)
{
    m_decoder->stop();
    finish({.error = error, .cause = cause});
}

void HttpConnection::finish(End end)
{
    if (!m_done)
        return;
    const Done done = std::exchange(m_done, nullptr);
    // An idle connection holds nothing of its last exchange: a thousand of them are kept.
    m_current.reset();
    m_sending = false; // nothing more of the request goes out once its exchange has ended
    m_out = QByteArray();
    m_decoder.reset(); // a read that ended it holds it to its end
    if (!end.reusable)
        closeSocket();
    done(std::move(end));
}

} // namespace ravikhub
