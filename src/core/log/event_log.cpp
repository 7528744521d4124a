#include "core/log/event_log.h"

#include <chrono>

namespace ravikhub {

std::optional<QString> headerValue(const HttpHeaders &headers, QStringView name)
{
    for (const auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return std::nullopt;
}

QString LogRecord::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Info: return QStringLiteral("info");
    case Kind::Error: return QStringLiteral("error");
    case Kind::Request: return QStringLiteral("request");
    case Kind::Response: return QStringLiteral("response");
    case Kind::Navigation: return QStringLiteral("navigation");
    }
    return {};
}

qint64 EventLog::nowMicros()
{
    // A clock of microseconds: exchanges sent within one millisecond (a scan's probes,
    // concurrent logins) must not share an id.
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QString EventLog::exchangeId(qint64 sentMicros)
{
    // Folds the bits from 30 upwards onto the low 30 and keeps those, so an id lies between 0 and
    // 1073741823. For 1073741829, which is 2^30 + 5, the result is 5 ^ 1 = 4. Different times can
    // therefore still share an id.
    const quint64 t = static_cast<quint64>(sentMicros);
    return QString::number((t ^ (t >> 30)) & 0x3FFFFFFFULL);
}

// Bytes held by a record's strings, shared or not.
static qsizetype textBytesOf(const LogRecord &record)
{
    // Must give the same result when a record is stored and when it is dropped, or m_textBytes
    // drifts; stored records are therefore not to be changed.
    qsizetype chars = record.text.size() + record.exchangeId.size() + record.url.size() + record.method.size()
        + record.body.size();
    for (const auto &[name, value] : record.headers)
        chars += name.size() + value.size();
    return chars * qsizetype(sizeof(QChar));
}

static QString cappedBody(const QString &body)
{
    if (body.size() <= EventLog::kMaxBodyChars)
        return body;
    // A body of 70000 characters keeps its first 65536 and gains a note of the full length, so the
    // stored text is slightly longer than the limit.
    return body.left(EventLog::kMaxBodyChars) + QStringLiteral("… (%1 characters in all)").arg(body.size());
}

void EventLog::request(const QString &id, const QString &url, const QString &method,
                       const HttpHeaders &headers, const QDateTime &timeSent, const QString &body)
{
    append({.kind = LogRecord::Kind::Request,
            .time = timeSent,
            .exchangeId = id,
            .url = url,
            .method = method,
            .headers = headers,
            .body = cappedBody(body)});
}

void EventLog::response(const QString &id, const QString &url, int statusCode,
                        const HttpHeaders &headers, const QString &body, const QDateTime &timeReceived)
{
    append({.kind = LogRecord::Kind::Response,
            .time = timeReceived,
            .exchangeId = id,
            .url = url,
            .headers = headers,
            .statusCode = statusCode,
            .body = cappedBody(body)});
}

void EventLog::clear()
{
    m_records.clear();
    // The sequence counter is not reset, so numbers go on rising after a clear.
    m_textBytes = 0;
    emit cleared();
}

void EventLog::append(LogRecord record)
{
    if (!record.time.isValid())
        record.time = QDateTime::currentDateTime();
    record.sequence = m_nextSequence++;

    // One line per record, escaped: the text may quote a device or a server.
    if (m_echo && (record.kind == LogRecord::Kind::Info || record.kind == LogRecord::Kind::Error)) {
        m_stdout.print(QStringLiteral("%1 [%2] %3")
                           .arg(record.time.toString(QStringLiteral("HH:mm:ss.zzz")),
                                record.kind == LogRecord::Kind::Info ? QStringLiteral("INFO") : QStringLiteral("ERROR"),
                                record.text));
    }

    // The oldest records make room for the new one, in count and in bytes; a record larger
    // than the byte bound by itself stays alone.
    const qsizetype bytes = textBytesOf(record);
    int drop = 0;
    qsizetype kept = m_textBytes;
    const int size = static_cast<int>(m_records.size());
    while (drop < size && (size - drop >= m_capacity || kept + bytes > kMaxTextBytes))
        kept -= textBytesOf(m_records[static_cast<size_t>(drop++)]);
    if (drop > 0) {
        emit recordsDropped(drop);
        m_records.erase(m_records.begin(), m_records.begin() + drop);
        m_textBytes = kept;
    }
    m_textBytes += bytes;
    m_records.push_back(std::move(record));
    emit recordAdded(m_records.back());
}

} // namespace ravikhub
