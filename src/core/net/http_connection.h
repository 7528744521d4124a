#pragma once

#include "core/async/failure.h"
#include "core/net/file_pump.h"
#include "core/net/http_body_decoder.h"
#include "core/net/http_response.h"
#include "core/net/socket_multiplexer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace ravikhub {

/// A request body produced as it is sent (a firmware image read from its file): `size`
/// bytes in all, `read` fills up to `max` bytes and returns how many, or -1 with `error`.
///
/// `fileRun` may say that the next bytes are `length` bytes at `offset` of the open `fd` (-1:
/// not a file's). Such a run goes by sendfile(2), directly or through a `FilePump`, each byte
/// sent reported with `skip`; where sendfile is refused or the file ends early, `read` goes on
/// from there. All three are called on the loop's thread only.
struct HttpBodySource {
    struct FileRun {
        int fd = -1;
        qint64 offset = 0;
        qint64 length = 0;
    };
    qint64 size = 0;
    std::function<qint64(char *into, qint64 max, QString *error)> read;
    std::function<FileRun()> fileRun; ///< optional
    std::function<void(qint64 sent)> skip; ///< with `fileRun`
};

/// The HTTP/1.1 engine at the socket level: one plain TCP connection, one exchange on it at
/// a time, the answer read through `HttpBodyDecoder` and collected (`collect`) or handed over
/// as it comes (`onData`). Readiness comes from a `SocketMultiplexer`, whose batch may still
/// call a connection that ended in it: delete one later (`deleteLater`), never at once.
class HttpConnection final : public QObject, private SocketWatcher {
public:
    struct Exchange {
        QByteArray request;        ///< the request's head, and its body unless streamed
        HttpBodySource body;       ///< the streamed rest of the body, if any
        bool head = false;         ///< a HEAD: the answer has no body
        qint64 maxBodyBytes = 0;   ///< bound of the body
        qint64 maxAnswerBytes = -1;///< bound of everything received, head included; -1 none
        bool collect = true;       ///< keep the body in `End::response`
        HttpBodyDecoder::HeadHandler onHead; ///< optional; false stops (no end reported)
        HttpBodyDecoder::DataHandler onData; ///< when not collecting; false stops likewise
    };
    struct End {
        std::optional<HttpResponse> response; ///< whole answers only
        QString error;            ///< why there is none; empty when whole
        Failure::Cause cause = Failure::Cause::Transport;
        bool cut = false;         ///< the peer ended the connection before the answer was whole
        bool nothingCame = false; ///< ... and before any byte of it
        int connectError = 0;     ///< the system's error number when the connection failed
        bool reusable = false;    ///< ended by its framing, kept-alive, nothing after it
    };
    using Done = std::function<void(End)>;

    /// With a `pump`, the file runs of a streamed body go through it (see `FilePump`).
    explicit HttpConnection(SocketMultiplexer &multiplexer, QObject *parent = nullptr, FilePump *pump = nullptr);
    ~HttpConnection() override;

    /// Starts a non-blocking connect; false (with the system's error number) when it fails at once.
    bool connectTo(const QHostAddress &address, quint16 port, int *error);
    /// Sends the request and reads one answer; `done` runs once. On a connection already
    /// made, the request goes out at once, and an end found then is reported from here.
    void start(Exchange exchange, Done done);
    /// The owner gives up: nothing more is reported and the socket closes.
    void abandon();
    /// Between exchanges: any readiness (the peer closed, or talks out of turn) calls `onIdleEnd`.
    void park(std::function<void()> onIdleEnd);

private:
    void onSocketWritable() override;
    void onSocketReadable() override;
    void writeSome();
    bool refill();
    qint64 sendFromFile(qint64 budget);
    void pumped(FilePump::Result result);
    void stopSending();
    void watchFor(int what);
    void ended(const HttpBodyDecoder &decoder, const QString &error);
    void fail(const QString &error, Failure::Cause cause);
    void finish(End end);
    void closeSocket();

    // Held apart, and only from `start` to the end: the agent keeps a thousand idle
    // connections, and with both inside each took jemalloc's 448-byte class instead of 192.
    struct Current {
        Exchange exchange;
        HttpResponse response;
    };

    SocketMultiplexer &m_multiplexer;
    FilePump *m_pump;
    FilePump::Handle m_pumping; ///< a file run out on the pump: the loop writes nothing meanwhile
    int m_fd = -1;
    bool m_connected = false;
    static constexpr int kNotWatched = -1, kReadable = 1, kWritable = 2;
    int m_watching = kNotWatched;
    std::unique_ptr<Current> m_current; ///< from `start` to the end reported; an abandoned one keeps it
    Done m_done;
    std::function<void()> m_onIdleEnd;
    QByteArray m_out;         ///< the request's head, then each block of a streamed body
    qsizetype m_written = 0;
    qint64 m_bodyLeft = 0;    ///< of the streamed body, not yet read from its source
    bool m_fileRefused = false; ///< sendfile(2) refused: the rest of the body goes through `read`
    bool m_sending = false;
    qint64 m_received = 0;
    std::shared_ptr<HttpBodyDecoder> m_decoder;
};

} // namespace ravikhub
