#pragma once

#include "core/log/visible_text.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <deque>
#include <optional>

namespace ravikhub {

using HttpHeaders = QList<QPair<QString, QString>>;

/// The value of the first header called `name` (case-insensitive), if there is one.
std::optional<QString> headerValue(const HttpHeaders &headers, QStringView name);

/// One entry of the application-wide event log.
struct LogRecord {
    enum class Kind { Info, Error, Request, Response, Navigation };

    quint64 sequence = 0; ///< position in the whole log, never reused
    Kind kind = Kind::Info;
    QDateTime time;
    QString text; ///< the sentence of an info, error or navigation record

    // Exchange records (request and response share the id).
    QString exchangeId;
    QString url;
    QString method;        ///< request only
    HttpHeaders headers;   ///< request or response headers
    int statusCode = 0;    ///< response only
    QString body;          ///< response body text (request body where one is kept)

    static QString kindName(Kind kind);
};

/// The event log that the whole application writes to. Info and error records are echoed
/// to standard output; exchange records feed the network view. The log keeps the newest
/// records only, so weeks of operation stay within a fixed amount of memory.
class EventLog : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultCapacity = 20000;
    /// Bodies longer than this are cut in the log; the exchange itself is unaffected.
    static constexpr int kMaxBodyChars = 64 * 1024;
    /// The records' strings together stay within this many bytes: a scan of many addresses
    /// that each serve a large page must not fill the memory before the count bound acts.
    static constexpr qsizetype kMaxTextBytes = 32 * 1024 * 1024;

    explicit EventLog(int capacity = kDefaultCapacity, QObject *parent = nullptr)
        : QObject(parent), m_capacity(qMax(1, capacity))
    {
    }

    void info(const QString &text) { append({.kind = LogRecord::Kind::Info, .text = text}); }
    void error(const QString &text) { append({.kind = LogRecord::Kind::Error, .text = text}); }
    void navigation(const QString &text) { append({.kind = LogRecord::Kind::Navigation, .text = text}); }
    void request(const QString &id, const QString &url, const QString &method,
                 const HttpHeaders &headers, const QDateTime &timeSent, const QString &body = {});
    void response(const QString &id, const QString &url, int statusCode, const HttpHeaders &headers,
                  const QString &body, const QDateTime &timeReceived);

    /// The id shared by an exchange's request and response records, from the time the
    /// request was sent in microseconds since the epoch.
    static QString exchangeId(qint64 sentMicros);
    static qint64 nowMicros();

    const std::deque<LogRecord> &records() const { return m_records; }
    int capacity() const { return m_capacity; }
    void setEchoToStdout(bool echo) { m_echo = echo; }
    void clear();

signals:
    void recordAdded(const ravikhub::LogRecord &record);
    /// Emitted before the oldest records leave the log to make room.
    void recordsDropped(int count);
    void cleared();

private:
    void append(LogRecord record);

    std::deque<LogRecord> m_records;
    int m_capacity;
    qsizetype m_textBytes = 0; // held by the strings of the records kept
    quint64 m_nextSequence = 1;
    bool m_echo = true;
    StdoutLines m_stdout;
};

} // namespace ravikhub
