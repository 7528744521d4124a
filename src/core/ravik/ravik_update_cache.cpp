#include "core/ravik/ravik_update_cache.h"

#include "core/async/failure.h"
#include "core/json/json_text.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QTimeZone>

#include <algorithm>

namespace ravikhub {

namespace {

constexpr qint64 kReadChunk = 256 * 1024;
constexpr qint64 kReplyBuffer = 1024 * 1024;
const QString kIndexName = QStringLiteral("index.json");
const QString kPartSuffix = QStringLiteral(".part");

QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime parseTime(const Json &value)
{
    if (!value.is_string())
        return {};
    return QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
}

/// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); invalid when the text is not one.
QDateTime parseHttpDate(const QString &text)
{
    const QString trimmed = text.trimmed();
    QDateTime time = QLocale::c().toDateTime(trimmed, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (time.isValid()) {
        time.setTimeSpec(Qt::UTC);
        return time;
    }
    return QDateTime::fromString(trimmed, Qt::RFC2822Date);
}

} // namespace

// ---- RavikUpdateCache -------------------------------------------------------------------

RavikUpdateCache::Config RavikUpdateCache::defaultConfig()
{
    Config config;
    config.directory = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/')
                       + QLatin1String(kCacheKey);
    return config;
}

RavikUpdateCache::RavikUpdateCache(Config config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_network(new QNetworkAccessManager(this))
{
    QDir().mkpath(filesDirectory());
    loadIndex();
}

RavikUpdateCache::~RavikUpdateCache()
{
    // Downloads still running end with a failure, so that no fetch waits for ever; each
    // goes once its last fetch has seen that.
    m_closing = true;
    const auto downloads = m_downloads.values();
    m_queue.clear();
    for (UpdateCacheDownload *download : downloads) {
        download->setParent(nullptr);
        download->fail(QStringLiteral("The firmware cache was closed while downloading %1").arg(download->url()));
    }
    m_downloads.clear();
}

QString RavikUpdateCache::indexPath() const
{
    return m_config.directory + QLatin1Char('/') + kIndexName;
}

QString RavikUpdateCache::filesDirectory() const
{
    return m_config.directory + QStringLiteral("/files");
}

QString RavikUpdateCache::entryFile(const QString &url) const
{
    const auto it = m_entries.constFind(url);
    return it == m_entries.cend() ? QString() : filesDirectory() + QLatin1Char('/') + it->file;
}

void RavikUpdateCache::loadIndex()
{
    m_entries.clear();
    QFile file(indexPath());
    if (file.open(QIODevice::ReadOnly)) {
        try {
            const Json index = parseJson(file.readAll());
            const Json &entries = index.at("entries");
            for (const Json &item : entries) {
                Entry entry;
                entry.url = toQString(item.at("url"));
                entry.file = toQString(item.at("file"));
                entry.size = item.at("size").get<qint64>();
                entry.validUntil = parseTime(item.at("validUntil"));
                entry.lastUsed = parseTime(item.at("lastUsed"));
                // A file name is a plain name inside the files directory, nothing else.
                if (entry.url.isEmpty() || entry.file.isEmpty() || entry.file.contains(QLatin1Char('/'))
                    || entry.file.contains(QLatin1Char('\\')) || entry.file.startsWith(QLatin1Char('.'))
                    || !entry.validUntil.isValid() || !entry.lastUsed.isValid())
                    continue;
                m_entries.insert(entry.url, entry);
            }
        } catch (...) {
            // An index that cannot be read is rebuilt from nothing; the files it named go.
            m_entries.clear();
        }
    }
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const QFileInfo info(filesDirectory() + QLatin1Char('/') + it->file);
        if (!info.isFile() || info.size() != it->size)
            it = m_entries.erase(it);
        else
            ++it;
    }
    removeOrphanFiles();
    removeStaleEntries();
    evictBeyondLimit();
    saveIndex();
}

void RavikUpdateCache::saveIndex() const
{
    QList<const Entry *> ordered;
    for (const Entry &entry : m_entries)
        ordered << &entry;
    std::sort(ordered.begin(), ordered.end(), [](const Entry *a, const Entry *b) { return a->lastUsed < b->lastUsed; });
    Json entries = Json::array();
    for (const Entry *entry : ordered)
        entries.push_back(Json{{"url", entry->url.toStdString()},
                               {"file", entry->file.toStdString()},
                               {"size", entry->size},
                               {"validUntil", timeText(entry->validUntil).toStdString()},
                               {"lastUsed", timeText(entry->lastUsed).toStdString()}});
    QSaveFile file(indexPath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(toCompactJson(Json{{"entries", entries}}));
    file.commit();
}

void RavikUpdateCache::removeEntry(const QString &url)
{
    const auto it = m_entries.find(url);
    if (it == m_entries.end())
        return;
    // On POSIX a reader that has the file open keeps reading it whole.
    QFile::remove(filesDirectory() + QLatin1Char('/') + it->file);
    m_entries.erase(it);
}

void RavikUpdateCache::removeStaleEntries()
{
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-m_config.stalePeriod.count());
    QStringList stale;
    for (const Entry &entry : std::as_const(m_entries))
        if (entry.lastUsed < limit)
            stale << entry.url;
    for (const QString &url : stale)
        removeEntry(url);
}

void RavikUpdateCache::evictBeyondLimit()
{
    while (m_entries.size() > qMax(0, m_config.maxEntries)) {
        auto oldest = std::min_element(m_entries.cbegin(), m_entries.cend(),
                                       [](const Entry &a, const Entry &b) { return a.lastUsed < b.lastUsed; });
        removeEntry(oldest->url);
    }
}

void RavikUpdateCache::removeOrphanFiles()
{
    QSet<QString> kept;
    for (const Entry &entry : std::as_const(m_entries))
        kept.insert(entry.file);
    QDir dir(filesDirectory());
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (kept.contains(name))
            continue;
        if (name.endsWith(kPartSuffix)) {
            bool running = false;
            for (UpdateCacheDownload *download : std::as_const(m_downloads))
                running = running || download->hasStarted();
            if (running)
                continue;
        }
        dir.remove(name);
    }
}

RavikUpdateCache::Entry *RavikUpdateCache::usableEntry(const QString &url)
{
    const auto it = m_entries.find(url);
    if (it == m_entries.end())
        return nullptr;
    const QFileInfo info(filesDirectory() + QLatin1Char('/') + it->file);
    if (info.isFile() && info.size() == it->size)
        return &*it;
    // The file has gone or changed under us: forget the entry and download again.
    removeEntry(url);
    saveIndex();
    return nullptr;
}

QCoro::Task<void> RavikUpdateCache::fetch(QString url, EventHandler handler)
{
    // Shared with the progress connection, which may outlive this frame's wait.
    const auto onEvent = std::make_shared<const EventHandler>(std::move(handler));
    removeStaleEntries();
    bool deliveredFromCache = false;
    if (Entry *entry = usableEntry(url)) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        entry->lastUsed = now;
        const bool valid = entry->validUntil > now;
        const UpdateFileEvent cached{filesDirectory() + QLatin1Char('/') + entry->file, QStringLiteral("Cache"), entry->size};
        saveIndex();
        (*onEvent)(cached);
        deliveredFromCache = true;
        if (valid)
            co_return;
    }

    UpdateCacheDownload *download = downloadFor(url);
    QPointer<UpdateCacheDownload> guard(download);
    download->join();
    const auto connection = connect(download, &UpdateCacheDownload::progress, download,
                                    [onEvent](qint64 received, qint64 total) {
                                        (*onEvent)(UpdateProgressEvent{received, total});
                                    });
    // A fetch that joins a running download starts from what has arrived so far.
    if (download->received() > 0 && !download->isFinished())
        (*onEvent)(UpdateProgressEvent{download->received(), download->total()});
    if (!download->isFinished())
        co_await qCoro(download, &UpdateCacheDownload::finished);
    if (!guard)
        throw Failure::bare(QStringLiteral("The download of %1 was abandoned").arg(url));
    disconnect(connection);
    const QString failure = download->failure();
    const UpdateFileEvent file = download->file();
    download->leave();
    if (!failure.isEmpty()) {
        if (deliveredFromCache)
            co_return;
        throw Failure::bare(failure);
    }
    (*onEvent)(file);
}

UpdateCacheDownload *RavikUpdateCache::downloadFor(const QString &url)
{
    if (UpdateCacheDownload *running = m_downloads.value(url))
        return running;
    auto *download = new UpdateCacheDownload(*this, url);
    m_downloads.insert(url, download);
    m_queue.push_back(download);
    startQueuedDownloads();
    return download;
}

void RavikUpdateCache::startQueuedDownloads()
{
    while (!m_closing && m_running < qMax(1, m_config.maxDownloads) && !m_queue.empty()) {
        QPointer<UpdateCacheDownload> next = m_queue.front();
        m_queue.pop_front();
        if (!next)
            continue;
        ++m_running;
        next->start();
    }
}

void RavikUpdateCache::downloadEnded(UpdateCacheDownload *download)
{
    if (m_downloads.value(download->url()) == download)
        m_downloads.remove(download->url());
    if (download->hasStarted())
        --m_running;
    m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), QPointer<UpdateCacheDownload>(download)), m_queue.end());
    if (download->waiters() == 0)
        download->deleteLater();
    startQueuedDownloads();
}

QDateTime RavikUpdateCache::validityFrom(QNetworkReply *reply) const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString cacheControl = QString::fromLatin1(reply->rawHeader("Cache-Control")).toLower();
    if (!cacheControl.isEmpty()) {
        for (const QString &directive : cacheControl.split(QLatin1Char(','))) {
            const QString d = directive.trimmed();
            if (d == QLatin1String("no-cache") || d == QLatin1String("no-store"))
                return now;
            if (d.startsWith(QLatin1String("max-age="))) {
                bool ok = false;
                const qint64 seconds = d.mid(8).remove(QLatin1Char('"')).toLongLong(&ok);
                if (ok)
                    return now.addSecs(qMax<qint64>(0, seconds));
            }
        }
    }
    if (reply->hasRawHeader("Expires")) {
        // An Expires that is not a date means "already expired".
        const QDateTime expires = parseHttpDate(QString::fromLatin1(reply->rawHeader("Expires")));
        return expires.isValid() ? expires.toUTC() : now;
    }
    return now.addSecs(m_config.defaultValidity.count());
}

QString RavikUpdateCache::adopt(const QString &url, const QString &partPath, qint64 size, const QDateTime &validUntil)
{
    const QString name = QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex().left(20))
                         + QLatin1Char('-') + QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('-')
                         + QString::number(++m_fileCounter) + QStringLiteral(".img");
    const QString path = filesDirectory() + QLatin1Char('/') + name;
    if (!QFile::rename(partPath, path))
        return {};
    removeEntry(url);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_entries.insert(url, Entry{url, name, size, validUntil, now});
    removeStaleEntries();
    evictBeyondLimit();
    saveIndex();
    return path;
}

// ---- UpdateCacheDownload ----------------------------------------------------------------

UpdateCacheDownload::UpdateCacheDownload(RavikUpdateCache &cache, QString url)
    : QObject(&cache), m_cache(cache), m_url(std::move(url))
{
}

UpdateCacheDownload::~UpdateCacheDownload()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    if (m_part) {
        m_part->close();
        m_part->remove();
    }
}

void UpdateCacheDownload::leave()
{
    if (--m_waiters <= 0 && m_finished)
        deleteLater();
}

void UpdateCacheDownload::start()
{
    m_started = true;
    const QString partName = QString::fromLatin1(QCryptographicHash::hash(m_url.toUtf8(), QCryptographicHash::Sha1).toHex().left(20))
                             + QLatin1Char('-') + QString::number(QDateTime::currentMSecsSinceEpoch()) + kPartSuffix;
    m_part = std::make_unique<QFile>(m_cache.filesDirectory() + QLatin1Char('/') + partName);
    if (!m_part->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString error = m_part->errorString();
        m_part.reset();
        fail(QStringLiteral("Cannot write the firmware cache file %1: %2").arg(partName, error));
        return;
    }

    QNetworkRequest request{QUrl(m_url)};
    // The size check needs the bytes as sent: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(int(m_cache.config().transferTimeout.count()));
    m_reply = m_cache.m_network->get(request);
    // The reply holds at most this much before it stops reading the socket; the bytes go
    // to disk as they arrive, so an image is never held in memory whole.
    m_reply->setReadBufferSize(kReplyBuffer);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateCacheDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateCacheDownload::onFinished);
}

void UpdateCacheDownload::onReadyRead()
{
    if (!m_reply || m_finished)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        m_reply->readAll(); // an error page: judged when the reply ends
        return;
    }
    if (m_received == 0 && m_total < 0) {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            m_total = length.toLongLong();
    }
    QByteArray chunk;
    while (m_reply->bytesAvailable() > 0) {
        chunk = m_reply->read(kReadChunk);
        if (chunk.isEmpty())
            break;
        if (m_part->write(chunk) != chunk.size()) {
            fail(QStringLiteral("Cannot write the firmware cache file: %1").arg(m_part->errorString()));
            return;
        }
        m_received += chunk.size();
    }
    emitProgress(false);
}

void UpdateCacheDownload::emitProgress(bool force)
{
    if (m_received == m_lastReported)
        return;
    const qint64 step = m_total > 0 ? qMax<qint64>(64 * 1024, m_total / 200) : 1024 * 1024;
    if (force || m_received - qMax<qint64>(0, m_lastReported) >= step || (m_total >= 0 && m_received >= m_total)) {
        m_lastReported = m_received;
        emit progress(m_received, m_total);
    }
}

void UpdateCacheDownload::onFinished()
{
    if (!m_reply || m_finished)
        return;
    onReadyRead();
    if (m_finished)
        return;
    const QVariant statusAttribute = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.toInt();
    if (statusAttribute.isValid() && status != 200) {
        fail(QStringLiteral("[%1] server returned %2").arg(m_url, QString::number(status)));
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError || !statusAttribute.isValid()) {
        fail(m_reply->errorString());
        return;
    }
    if (m_total >= 0 && m_received != m_total) {
        fail(QStringLiteral("The download of %1 ended after %2 of %3 bytes")
                 .arg(m_url, QString::number(m_received), QString::number(m_total)));
        return;
    }
    emitProgress(true);
    if (!m_part->flush()) {
        fail(QStringLiteral("Cannot write the firmware cache file: %1").arg(m_part->errorString()));
        return;
    }
    m_part->close();
    const QDateTime validUntil = m_cache.validityFrom(m_reply);
    const QString path = m_cache.adopt(m_url, m_part->fileName(), m_received, validUntil);
    if (path.isEmpty()) {
        fail(QStringLiteral("Cannot store the downloaded image of %1 in the firmware cache").arg(m_url));
        return;
    }
    m_part.reset();
    m_file = UpdateFileEvent{path, QStringLiteral("Online"), m_received};
    finish();
}

void UpdateCacheDownload::fail(const QString &text)
{
    if (m_finished)
        return;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    if (m_part) {
        m_part->close();
        m_part->remove();
        m_part.reset();
    }
    m_failure = text;
    finish();
}

void UpdateCacheDownload::finish()
{
    m_finished = true;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    // Fetches resume from a queued call: it is posted before anything could delete this.
    emit finished();
    m_cache.downloadEnded(this);
}

} // namespace ravikhub
