#include "sim_firmware.h"

#include <QCryptographicHash>
#include <QTimer>

namespace fleetsim {

namespace {

const QString kUploadPath = QStringLiteral("/api/v1/firmware/update");

// The value of parameter `name` in a header such as `multipart/form-data; boundary=x`.
QByteArray headerParameter(const QByteArray& header, const QByteArray& name)
{
    // The leading token, such as `multipart/form-data`, has no '=' and is skipped. Parameter names
    // are lowercased before comparing, so `name` must be given in lower case.
    for (QByteArray part : header.split(';')) {
        part = part.trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq <= 0 || part.left(eq).trimmed().toLower() != name)
            continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        // The size check keeps a lone quote character from counting as both the opening and the
        // closing quote.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// One part of a multipart body. The content is held as an offset and length into the request body,
// so a large image is not copied while parsing.
struct Part {
    HeaderList headers;
    qsizetype bodyStart = 0;
    qsizetype bodySize = 0;
};

// Splits a multipart body into its parts; false when it is not well formed.
bool splitMultipart(const QByteArray& body, const QByteArray& boundary, QList<Part>* parts)
{
    // With boundary `x`, the body `--x\r\nA: b\r\n\r\nhi\r\n--x--` gives one part: its headers
    // start at 5 and end at 9, its content starts at 13, the next delimiter is found at 15, so the
    // size is 2, and `at` moves to 20, where `--` ends the loop.
    const QByteArray delimiter = "--" + boundary;
    if (!body.startsWith(delimiter))
        return false;
    qsizetype at = delimiter.size();
    while (true) {
        if (body.mid(at, 2) == "--")
            return true; // closing delimiter
        if (body.mid(at, 2) != "\r\n")
            return false;
        at += 2;
        const qsizetype headEnd = body.indexOf("\r\n\r\n", at);
        if (headEnd < 0)
            return false;
        Part part;
        // When the blank line follows at once there are no headers to read, and splitting the
        // empty text would yield one empty line that fails the colon check.
        if (headEnd > at) {
            for (const QByteArray& line : body.mid(at, headEnd - at).split('\n')) {
                const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
                const qsizetype colon = l.indexOf(':');
                if (colon <= 0)
                    return false;
                part.headers.append({l.left(colon).trimmed(), l.mid(colon + 1).trimmed()});
            }
        }
        part.bodyStart = headEnd + 4;
        // The line break before a delimiter belongs to the delimiter, so it is searched for as
        // part of it and left out of the content size.
        const qsizetype next = body.indexOf("\r\n" + delimiter, part.bodyStart);
        if (next < 0)
            return false;
        part.bodySize = next - part.bodyStart;
        parts->append(part);
        at = next + 2 + delimiter.size();
    }
}

} // namespace

// A xorshift generator, so the same size and seed give the same bytes on each run. The + 1 gives
// seed 0 the start value 1; a state of 0 would stay 0 forever. Seed 0 steps from 1 to 0x42021, so
// its first byte is 0x21.
QByteArray simImageBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

QString serveFirmwareImage(SimUpdateService& service, const QString& path, const QByteArray& bytes, const SimImageOptions& options)
{
    SimResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", "application/octet-stream"}};
    response.headers += options.headers;
    response.body = bytes;
    response.chunked = options.withoutSize;
    // Chunked framing wins when both options are set, because a chunked body marks its own end.
    response.untilClose = options.untilClose && !options.withoutSize;
    response.delay = options.delay;
    if (options.failMidway)
        response.fault = SimFault::resetMidBody;
    service.setRoute("GET", path, response);
    // The base URL ends in '/' and `path` is expected to start with one, so one of the two is
    // dropped.
    return service.baseUrl().chopped(1) + path;
}

int firmwareDownloads(const SimUpdateService& service, const QString& path)
{
    int n = 0;
    // Each comparison adds 0 or 1. The path excludes the query, so `/a?x=1` counts for `/a`, and
    // downloads that were cut off midway count too.
    for (const RecordedRequest& r : service.requests())
        n += r.method == "GET" && r.path == path;
    return n;
}

// The new object becomes a child of the miner, which owns it and lets the next call find it here
// instead of installing the endpoint twice.
SimFirmwareUpdate& SimFirmwareUpdate::of(SimMiner& miner)
{
    if (auto* existing = miner.findChild<SimFirmwareUpdate*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new SimFirmwareUpdate(miner);
}

SimFirmwareUpdate::SimFirmwareUpdate(SimMiner& miner)
    : QObject(&miner)
    , m_miner(miner)
{
    // Each upload holds its image only while it is being answered.
    miner.server().setMaxRecordedBody(64 * 1024);
    miner.addEndpoint("POST", kUploadPath, [this](const RecordedRequest& r) { return handle(r); });
}

void SimFirmwareUpdate::reset()
{
    m_uploads.clear();
    m_refused = 0;
    m_lastRejection.clear();
    m_answer.reset();
    m_uploadTime = 0;
    m_restart = Restart::intoUploadedVersion;
    m_restartTime = 0;
    m_fileNameExpected = false;
    m_miner.setAnswering(true);
}

void SimFirmwareUpdate::restart(std::optional<QString> version, int answerDelay)
{
    // The answer is already made: going silent now leaves it alone. A restart that takes no
    // time is over before the answer is out, so nobody sees the old version after it.
    if (m_restart == Restart::never || m_restartTime > 0)
        m_miner.setAnswering(false);
    if (m_restart == Restart::never)
        return;
    // The timer starts when the upload is handled, before the delayed answer goes out, so the
    // answer's delay is added: 200 ms of delay and 500 ms of restart bring the miner back after
    // 700 ms.
    if (m_restartTime == 0)
        comeBack(version);
    else
        QTimer::singleShot(answerDelay + m_restartTime, this, [this, version] { comeBack(version); });
}

void SimFirmwareUpdate::comeBack(std::optional<QString> version)
{
    if (version && m_restart == Restart::intoUploadedVersion) {
        MinerIdentity identity = m_miner.identity();
        identity.fwVersion = version;
        m_miner.setIdentity(identity);
    }
    m_miner.setAnswering(true);
}

bool SimFirmwareUpdate::bearerValid(const RecordedRequest& request) const
{
    const QByteArray auth = request.header("Authorization");
    if (!auth.startsWith("Bearer "))
        return false;
    const QString token = QString::fromLatin1(auth.mid(7));
    const QStringList& tokens = m_miner.tokens();
    // Tokens before this index count as forgotten. If three were handed out when forgetTokens ran,
    // the search starts at index 3 and finds just those issued later.
    for (qsizetype i = m_tokensForgotten; i < tokens.size(); ++i)
        if (tokens[i] == token)
            return true;
    return false;
}

SimResponse SimFirmwareUpdate::reject(const QString& reason)
{
    m_lastRejection = reason;
    return SimResponse::json({{"error", reason.toStdString()}}, 400);
}

SimResponse SimFirmwareUpdate::handle(const RecordedRequest& request)
{
    if (!bearerValid(request)) {
        ++m_refused;
        return SimResponse::json({{"error", "unauthorized"}}, 401);
    }
    const QByteArray contentType = request.header("Content-Type");
    if (!contentType.toLower().startsWith("multipart/form-data"))
        return reject(QStringLiteral("not multipart/form-data: %1").arg(QString::fromLatin1(contentType)));
    const QByteArray boundary = headerParameter(contentType, "boundary");
    QList<Part> parts;
    if (boundary.isEmpty() || !splitMultipart(request.body, boundary, &parts))
        return reject(QStringLiteral("malformed multipart body"));
    if (parts.size() != 2)
        return reject(QStringLiteral("expected 2 parts, got %1").arg(parts.size()));

    const Part& field = parts[0];
    const QByteArray fieldDisposition = headerValue(field.headers, "Content-Disposition");
    if (!fieldDisposition.startsWith("form-data") || headerParameter(fieldDisposition, "name") != "keep_settings"
        || fieldDisposition.contains("filename"))
        return reject(QStringLiteral("first part is not the field keep_settings: %1").arg(QString::fromLatin1(fieldDisposition)));
    const QByteArray keep = request.body.mid(field.bodyStart, field.bodySize);
    if (keep != "true" && keep != "false")
        return reject(QStringLiteral("keep_settings is neither true nor false: %1").arg(QString::fromLatin1(keep)));

    const Part& file = parts[1];
    const QByteArray fileDisposition = headerValue(file.headers, "Content-Disposition");
    if (!fileDisposition.startsWith("form-data") || headerParameter(fileDisposition, "name") != "file")
        return reject(QStringLiteral("second part is not the file part: %1").arg(QString::fromLatin1(fileDisposition)));
    const QByteArray fileName = headerParameter(fileDisposition, "filename");
    if (!m_fileNameExpected && fileDisposition.contains("filename"))
        return reject(QStringLiteral("the file part carries a file name: %1").arg(QString::fromLatin1(fileDisposition)));
    if (m_fileNameExpected && fileName.isEmpty())
        return reject(QStringLiteral("the file part carries no file name: %1").arg(QString::fromLatin1(fileDisposition)));
    if (headerValue(file.headers, "Content-Type") != "application/octet-stream")
        return reject(QStringLiteral("the file part is not application/octet-stream"));

    SimUpload upload;
    upload.keepSettings = QString::fromLatin1(keep);
    upload.imageSize = file.bodySize;
    upload.fileName = QString::fromUtf8(fileName);
    if (m_hash)
        upload.imageMd5 = QCryptographicHash::hash(QByteArrayView(request.body.constData() + file.bodyStart, file.bodySize),
                                                   QCryptographicHash::Md5).toHex();
    upload.received = request.time;
    m_uploads.append(upload);
    emit uploadReceived(upload);

    SimResponse answer = m_answer ? *m_answer : SimResponse::json({{"after", 3}});
    if (m_uploadTime > answer.delay)
        answer.delay = m_uploadTime;
    if (answer.status == 200 && answer.fault == SimFault::none && answer.raw.isEmpty()) {
        const QByteArrayView image(request.body.constData() + file.bodyStart, file.bodySize);
        restart(m_versionOf ? m_versionOf(image) : std::nullopt, answer.delay);
    }
    return answer;
}

} // namespace fleetsim
