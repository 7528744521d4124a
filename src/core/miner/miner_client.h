#pragma once

#include "core/json/json_text.h"
#include "core/net/http_response.h"

#include <QCoroTask>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QIODevice;

namespace ravikhub {

class EventLog;
class HttpClients;
class Semaphore;
struct Timings;

/// Why an exchange with a miner did not give the answer its request expects.
struct MinerFailure {
    /// The login was refused (status 403).
    struct WrongPassword {
        QByteArray body;
    };
    /// The miner answered with a status other than 200.
    struct HttpStatus {
        int code = 0;
        QByteArray body;
    };
    /// No answer: refused, reset, cut short, malformed. `reason` is the transport's text.
    struct Transport {
        QString reason;
    };
    /// No whole answer within the exchange's limit.
    struct TimedOut {
        QString reason;
    };
    /// The answer was longer than the exchange accepts.
    struct TooLarge {
        QString reason;
    };
    /// A 200 answer whose body is not what the request expects. `reason` never quotes the body.
    struct BadAnswer {
        QString reason;
    };
    /// A login answered with a JSON value that holds no text "token"; `answer` is that value
    /// as failure texts quote it.
    struct NoToken {
        QString answer;
    };
    /// Too many requests to this miner were already in flight or waiting; this one was not sent.
    struct Busy {
        QString reason;
    };

    std::variant<WrongPassword, HttpStatus, Transport, TimedOut, TooLarge, BadAnswer, NoToken, Busy> kind;

    template <typename K> const K *as() const { return std::get_if<K>(&kind); }
    /// A one-line description for logs and messages. It quotes no answer body.
    QString text() const;
    /// Throws the failure the way the transport reports it (the same text and cause).
    [[noreturn]] void raise() const;
};

/// The outcome of one exchange: the value the request asks for, or why there is none.
template <typename T> class MinerResult {
public:
    MinerResult(T value) : m_outcome(std::move(value)) {}
    MinerResult(MinerFailure failure) : m_outcome(std::move(failure)) {}

    explicit operator bool() const { return m_outcome.index() == 0; }
    const T &value() const { return std::get<0>(m_outcome); }
    T &value() { return std::get<0>(m_outcome); }
    const MinerFailure &failure() const { return std::get<1>(m_outcome); }
    template <typename K> const K *failed() const { return *this ? nullptr : failure().template as<K>(); }

private:
    std::variant<T, MinerFailure> m_outcome;
};

/// A client's requests counted by how they ended: answered, or the kind of failure, in the
/// order of `MinerFailure::kind`. Shared with the requests in flight, which may outlive the
/// client.
struct MinerRequestTally {
    static constexpr std::size_t kOutcomes = 1 + std::variant_size_v<decltype(MinerFailure::kind)>;
    /// The outcomes' names as exported: "answered", then one per failure kind.
    static const std::array<const char *, kOutcomes> outcomeNames;
    std::array<quint64, kOutcomes> counts{};

    void count(const MinerFailure *failure) { ++counts[failure ? 1 + failure->kind.index() : 0]; }
};

/// The firmware image of an upload. The file part is read from `openBody` as it is sent:
/// no copy of the image per upload.
struct FirmwareUpload {
    std::function<std::unique_ptr<QIODevice>()> openBody;
    qint64 size = 0;
    bool keepSettings = true;
    /// The file part's file name; none leaves it out.
    std::optional<QString> fileName;
};

/// The one implementation of a miner's HTTP interface: login, info, summary, logs, the
/// simple commands, the settings, and the firmware upload.
///
/// Every exchange is bounded in time and size, and a miner gets at most `inFlight` requests at
/// once with at most `waiting` more queued behind them; past that a request fails as `Busy`
/// without being sent. Destroying the client abandons its queued requests and aborts its
/// uploads; the others end by their time limit.
///
/// The fleet installer and the agent speak slightly differently (the login's headers, the
/// bearer on every request, the upload's file name): `Dialect` chooses, nothing else differs.
class MinerClient : public QObject {
    Q_OBJECT
public:
    enum class Dialect {
        /// Bare requests; the login sends "Content-Type: application/json; charset=utf-8".
        Installer,
        /// Every request carries "accept", "Content-Type: application/json" (except log and
        /// settings reads) and the bearer token when one is held.
        Agent,
    };

    struct Limits {
        std::chrono::milliseconds request{30000};
        /// An upload may take this long plus `uploadPerMiB` per MiB of image.
        std::chrono::milliseconds uploadBase{120000};
        std::chrono::milliseconds uploadPerMiB{4000};
        /// A log, read as text, may be this long.
        qint64 maxAnswerBytes = 64 * 1024 * 1024;
        /// A JSON answer (the login, info, summary, settings, a command's) is a few KB: these
        /// bound its text and the values it may hold, whatever small text would decode to
        /// much (a list of a million empty lists takes 3 MB as text and 1 GB decoded).
        qint64 maxJsonAnswerBytes = 512 * 1024;
        qsizetype maxJsonAnswerElements = 20000;
        int inFlight = 6;
        int waiting = 64;

        /// The product's limits, with the periods of `timings`.
        static Limits from(const Timings &timings);
    };

    /// `root` is the miner's address; the API lives under root's path + "api/v1/".
    MinerClient(HttpClients &http, const QUrl &root, Dialect dialect, const Limits &limits, QObject *parent = nullptr);

    /// When set, every exchange is entered into this log's network view, with the credentials
    /// masked. The log must outlive the client.
    void setExchangeLog(EventLog *log) { m_log = log; }
    /// When set, every request's outcome is counted there (each request once, whatever calls
    /// it makes inside).
    void setRequestTally(std::shared_ptr<MinerRequestTally> tally) { m_tally = std::move(tally); }

    const std::optional<QString> &token() const { return m_token; }
    void setToken(const std::optional<QString> &token) { m_token = token; }

    QUrl apiUrl(const QString &path) const;
    /// The time allowed for uploading an image of `size` bytes.
    std::chrono::milliseconds uploadLimit(qint64 size) const;

    /// POST api/v1/unlock with {"pw": password}. The token of the answer; it is also kept for
    /// the next requests. A token with control characters is refused as a bad answer: it
    /// would go into a header as it is.
    QCoro::Task<MinerResult<QString>> login(QString password);
    /// GET api/v1/info, decoded.
    QCoro::Task<MinerResult<Json>> info();
    /// A request to api/v1/`path` in the dialect's form: GET, or POST with the JSON of `body`
    /// (null without one). The decoded answer.
    QCoro::Task<MinerResult<Json>> command(QString path, QByteArray method = "GET", std::optional<Json> body = std::nullopt);
    /// GET api/v1/logs/`name` as text.
    QCoro::Task<MinerResult<QString>> readLog(QString name);
    /// GET api/v1/settings, decoded.
    QCoro::Task<MinerResult<Json>> readSettings();
    /// POST api/v1/settings with `changes`. The answer's body. The change may hold secrets:
    /// like every request body it is not logged, and the answer is logged with "pass", "pw",
    /// "current" and "password" masked.
    QCoro::Task<MinerResult<QByteArray>> writeSettings(Json changes);
    /// POST api/v1/firmware/update as multipart/form-data: "keep_settings" then "file". The
    /// answer of a 200.
    QCoro::Task<MinerResult<HttpResponse>> upload(FirmwareUpload image);

private:
    QNetworkRequest request(const QString &path, const QByteArray &accept, bool jsonContentType) const;
    /// One exchange; an answer longer than `maxBytes` fails as too large.
    QCoro::Task<MinerResult<HttpResponse>> send(QNetworkRequest request, QByteArray method, QByteArray body, qint64 maxBytes,
                                                std::function<QString(const QByteArray &)> loggedBody = {});
    /// `send`, then the request's value as `judge` reads it from the answer, counted in the tally.
    template <typename T>
    QCoro::Task<MinerResult<T>> exchange(QNetworkRequest request, QByteArray method, QByteArray body, qint64 maxBytes,
                                         std::function<MinerResult<T>(const HttpResponse &)> judge,
                                         std::function<QString(const QByteArray &)> loggedBody = {});
    QCoro::Task<MinerResult<Json>> decoded(QNetworkRequest request, QByteArray method, QByteArray body);
    QCoro::Task<MinerResult<HttpResponse>> uploadExchange(FirmwareUpload image);
    /// A place among the requests in flight, or why there is none.
    QCoro::Task<std::optional<MinerFailure>> admit();

    HttpClients &m_http;
    const QUrl m_root;
    const Dialect m_dialect;
    const Limits m_limits;
    EventLog *m_log = nullptr;
    std::shared_ptr<MinerRequestTally> m_tally;
    std::optional<QString> m_token;
    // Shared with the requests in flight, which may outlive the client.
    std::shared_ptr<Semaphore> m_slots;
};

} // namespace ravikhub
