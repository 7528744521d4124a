#include "core/ravik/ravik_update_cache.h"

#include "core/async/failure.h"
#include "core/net/http_get.h"
#include "core/net/plain_http_client.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace ravikhub {

namespace {

// The most taken from a reply in one read; a full reply buffer of 1 MiB takes four.
constexpr qint64 kReadChunk = 256 * 1024;
constexpr qint64 kReplyBuffer = 1024 * 1024;
const QString kIndexName = QStringLiteral("index.json");
const QString kPartSuffix = QStringLiteral(".part");
// Lies beside the index and outside the files directory, where removeOrphanFiles() would delete it
// as a file without an entry.
const QString kLockName = QStringLiteral("index.lock");
// A temporary file nobody has written to for this long belongs to no running download.
constexpr qint64 kPartStaleSeconds = 24 * 3600;
// Read per turn of the event loop while a cached image is checked.
constexpr qint64 kHashBlock = 4 * 1024 * 1024;

/// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); invalid when the text is not one.
QDateTime parseHttpDate(const QString &text)
{
    const QString trimmed = text.trimmed();
    // The C locale reads the English day and month names whatever the system's language.
    QDateTime time = QLocale::c().toDateTime(trimmed, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (time.isValid()) {
        // The quoted GMT is matched as mere text and the time parsed as local; this relabels it as
        // UTC without moving the clock.
        time.setTimeSpec(Qt::UTC);
        return time;
    }
    return QDateTime::fromString(trimmed, Qt::RFC2822Date);
}

} // namespace

// Device and inode show a replaced file, size and times a changed one. The change time is included
// because a program can set the modification time back, but not that one. Times are in
// nanoseconds: 2 s and 5 ns give 2000000005.
std::optional<RavikUpdateCache::FileIdentity> RavikUpdateCache::fileIdentity(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// ---- RavikUpdateCache -------------------------------------------------------------------

RavikUpdateCache::Config RavikUpdateCache::defaultConfig()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return {.directory = cache + QStringLiteral("/ravikupdatecache")};
}

RavikUpdateCache::RavikUpdateCache(Config config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_network(new QNetworkAccessManager(this)),
      m_ownPid(QString::number(QCoreApplication::applicationPid()))
{
    QDir().mkpath(filesDirectory());
    // Drops what cannot be used and removes the files nobody needs.
    updateIndex([this] {
        removeOrphanFiles();
        removeStaleEntries();
        evictBeyondLimit();
    });
}

RavikUpdateCache::~RavikUpdateCache()
{
    // Downloads still running end with a failure, so that no fetch waits for ever; each
    // goes once its last fetch has seen that.
    m_closing = true;
    // A copy, because fail() reaches downloadEnded(), which removes from m_downloads. The queue is
    // emptied first, and m_closing keeps that call from starting another download.
    const auto downloads = m_downloads.values();
    m_queue.clear();
    for (UpdateCacheDownload *download : downloads) {
        // As a child, the download would be deleted with the cache while suspended fetches still
        // wait for its signal.
        download->setParent(nullptr);
        download->fail(QStringLiteral("The firmware cache was closed while downloading %1").arg(download->url()));
    }
    m_downloads.clear();
}

QString RavikUpdateCache::entryFile(const QString &url) const
{
    const auto it = m_entries.constFind(url);
    return it == m_entries.cend() ? QString() : filePath(it->file);
}

void RavikUpdateCache::updateIndex(const std::function<void()> &change)
{
    // Held only for a read, a few renames or removals and a write: milliseconds. The lock of
    // a process that died is taken over (QLockFile checks the owner's process id).
    QLockFile lock(m_config.directory + QLatin1Char('/') + kLockName);
    if (!lock.tryLock(10000))
        qWarning().noquote() << "Firmware cache: the index lock could not be taken; changing the index without it";
    // The entries as the index on disk has them now, but for those whose file is not whole.
    const QString indexPath = m_config.directory + QLatin1Char('/') + kIndexName;
    m_entries.clear();
    if (QFile file(indexPath); file.open(QIODevice::ReadOnly))
        m_entries = readUpdateCacheIndex(file.readAll());
    m_entries.removeIf([this](const std::pair<const QString &, Entry &> &item) {
        const QFileInfo info(filePath(item.second.file));
        return !info.isFile() || info.size() != item.second.size;
    });
    change();
    QSaveFile saved(indexPath);
    if (saved.open(QIODevice::WriteOnly)) {
        saved.write(updateCacheIndexText(m_entries));
        saved.commit();
    }
}

void RavikUpdateCache::removeEntry(const QString &url)
{
    const auto it = m_entries.find(url);
    if (it == m_entries.end())
        return;
    // On POSIX a reader that has the file open keeps reading it whole.
    QFile::remove(filePath(it->file));
    m_verified.remove(it->file);
    m_entries.erase(it);
}

void RavikUpdateCache::removeStaleEntries()
{
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-m_config.stalePeriod.count());
    // Over a copy: removeEntry changes the entries.
    const QList<Entry> entries = m_entries.values();
    for (const Entry &entry : entries)
        if (entry.lastUsed < limit)
            removeEntry(entry.url);
}

void RavikUpdateCache::evictBeyondLimit()
{
    // A negative maximum counts as 0. Otherwise the loop would go on with an empty map and read an
    // oldest entry that does not exist.
    while (m_entries.size() > qMax(0, m_config.maxEntries)) {
        auto oldest = std::min_element(m_entries.cbegin(), m_entries.cend(),
                                       [](const Entry &a, const Entry &b) { return a.lastUsed < b.lastUsed; });
        removeEntry(oldest->url);
    }
}

QString RavikUpdateCache::newFileName(const QString &url, const QString &suffix)
{
    // <url hash>-<process id>-<time>-<counter><suffix>: the process id tells the clean-up of
    // another process whose file this is.
    return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex().left(20))
         + QLatin1Char('-') + m_ownPid + QLatin1Char('-') + QString::number(QDateTime::currentMSecsSinceEpoch())
         + QLatin1Char('-') + QString::number(++m_fileCounter) + suffix;
}

bool RavikUpdateCache::isStalePart(const QString &name) const
{
    const QFileInfo info(filePath(name));
    if (info.lastModified().toUTC().secsTo(QDateTime::currentDateTimeUtc()) > kPartStaleSeconds)
        return true; // a running download writes to its file all the time
    const QStringList parts = name.split(QLatin1Char('-'));
    bool ok = false;
    const qint64 pid = parts.size() == 4 ? parts[1].toLongLong(&ok) : 0;
    if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false; // named by an older version, whose process cannot be told: the age decides
    // This process's own files belong to its caches, of which there may be more than one.
    if (parts[1] == m_ownPid)
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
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
        // A running download has no index entry yet, so its part file stays until it is stale. An
        // image without an entry can go at once, since adopt() renames and records it under the
        // same lock.
        if (name.endsWith(kPartSuffix) && !isStalePart(name))
            continue;
        dir.remove(name);
    }
}

QCoro::Task<std::optional<RavikUpdateCache::Entry>> RavikUpdateCache::verifiedEntry(QString url)
{
    QPointer<RavikUpdateCache> self(this);
    const auto it = m_entries.constFind(url);
    if (it == m_entries.cend())
        co_return std::nullopt;
    const Entry entry = *it;
    const QString path = filePath(entry.file);
    const std::optional<FileIdentity> before = fileIdentity(path);
    bool good = false;
    if (!entry.sha256.isEmpty() && before && before->size == entry.size) {
        const auto known = m_verified.constFind(entry.file);
        if (known != m_verified.cend() && known->first == *before && known->second == entry.sha256)
            co_return entry; // hashed by this process and not changed since
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.size() == entry.size) {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            qint64 read = 0;
            while (read < entry.size) {
                const QByteArray block = file.read(kHashBlock);
                if (block.isEmpty())
                    break;
                hash.addData(block);
                read += block.size();
                if (read < entry.size) {
                    // A large image takes a while: the rest of the program runs meanwhile.
                    QCoro::Task<> turn = QCoro::sleepFor(std::chrono::milliseconds(0));
                    co_await std::move(turn);
                    if (!self)
                        co_return std::nullopt;
                }
            }
            good = read == entry.size && file.read(1).isEmpty() && hash.result().toHex() == entry.sha256;
        }
    }
    if (good) {
        // Remembered only when nothing touched the file while it was read.
        if (fileIdentity(path) == before)
            m_verified.insert(entry.file, {*before, entry.sha256});
        co_return entry;
    }
    m_verified.remove(entry.file);
    if (!entry.sha256.isEmpty())
        qWarning().noquote() << "Firmware cache: a cached image no longer matches its download; downloading it again";
    // Forgotten only when the index still names the file that failed: another process may
    // have put a new download in its place meanwhile.
    updateIndex([&] {
        const auto current = m_entries.constFind(url);
        if (current != m_entries.cend() && current->file == entry.file)
            removeEntry(url);
    });
    co_return std::nullopt;
}

QCoro::Task<void> RavikUpdateCache::fetch(QString url, EventHandler handler)
{
    QPointer<RavikUpdateCache> self(this);
    // Shared with the progress connection, which may outlive this frame's wait.
    const auto onEvent = std::make_shared<const EventHandler>(std::move(handler));
    updateIndex([this] { removeStaleEntries(); });
    QCoro::Task<std::optional<Entry>> check = verifiedEntry(url);
    std::optional<Entry> entry = co_await std::move(check);
    if (!self)
        throw Failure::bare(QStringLiteral("The firmware cache was closed while reading %1").arg(url));
    if (entry) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        updateIndex([&] {
            const auto current = m_entries.find(url);
            if (current != m_entries.end() && current->file == entry->file)
                current->lastUsed = now;
        });
        const UpdateFileEvent cached{filePath(entry->file), QStringLiteral("Cache"), entry->size};
        (*onEvent)(cached);
        if (entry->validUntil > now)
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
    const int refusedStatus = download->refusedStatus();
    const UpdateFileEvent file = download->file();
    download->leave();
    if (!failure.isEmpty()) {
        if (entry) // the cached file was delivered
            co_return;
        if (refusedStatus != 0)
            throw DownloadStatusFailure(failure, refusedStatus);
        throw Failure::bare(failure);
    }
    (*onEvent)(file);
}

UpdateCacheDownload *RavikUpdateCache::downloadFor(const QString &url)
{
    if (UpdateCacheDownload *running = m_downloads.value(url))
        return running;
    auto *download = new UpdateCacheDownload(*this, url);
    // Entered in the map and the queue before anything starts: a download that fails at once runs
    // downloadEnded(), which must find it there to remove it.
    m_downloads.insert(url, download);
    m_queue.push_back(download);
    startQueuedDownloads();
    return download;
}

void RavikUpdateCache::startQueuedDownloads()
{
    // A maximum of 0 or less counts as 1; otherwise queued fetches would wait for ever.
    while (!m_closing && m_running < qMax(1, m_config.maxDownloads) && !m_queue.empty()) {
        QPointer<UpdateCacheDownload> next = m_queue.front();
        m_queue.pop_front();
        if (!next)
            continue;
        // Counted before start(), because a download that fails in there has its count taken back
        // by downloadEnded(). That call may also enter this method again, so the download has to
        // be off the queue by now.
        ++m_running;
        next->start();
    }
}

void RavikUpdateCache::downloadEnded(UpdateCacheDownload *download)
{
    // Removed at once, so that the next fetch of this URL begins a new download instead of joining
    // an ended one.
    if (m_downloads.value(download->url()) == download)
        m_downloads.remove(download->url());
    // A download that fails while still queued, as when the cache closes, has taken no running
    // place.
    if (download->hasStarted())
        --m_running;
    m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), QPointer<UpdateCacheDownload>(download)), m_queue.end());
    // Fetches still waiting have to read the result first; the last of them deletes the download
    // in leave().
    if (download->waiters() == 0)
        download->deleteLater();
    startQueuedDownloads();
}

QDateTime RavikUpdateCache::validityFrom(const QList<QPair<QString, QString>> &headers) const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString cacheControl = headerValue(headers, u"Cache-Control").value_or(QString()).toLower();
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
    if (const auto expiresText = headerValue(headers, u"Expires")) {
        // An Expires that is not a date means "already expired".
        const QDateTime expires = parseHttpDate(*expiresText);
        return expires.isValid() ? expires.toUTC() : now;
    }
    return now.addSecs(m_config.defaultValidity.count());
}

QString RavikUpdateCache::adopt(const QString &url, const QString &partPath, qint64 size, const QDateTime &validUntil,
                                const QByteArray &sha256)
{
    const QString name = newFileName(url, QStringLiteral(".img"));
    const QString path = filePath(name);
    bool renamed = false;
    // Renamed under the lock: the clean-up of another process never sees the file before
    // the index names it.
    updateIndex([&] {
        if (!QFile::rename(partPath, path))
            return;
        renamed = true;
        // Hashed as it was written: its first use needs no second read.
        if (const auto identity = fileIdentity(path))
            m_verified.insert(name, {*identity, sha256});
        removeEntry(url);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        m_entries.insert(url, Entry{url, name, size, validUntil, now, sha256});
        removeStaleEntries();
        evictBeyondLimit();
    });
    return renamed ? path : QString();
}

// ---- UpdateCacheDownload ----------------------------------------------------------------

UpdateCacheDownload::UpdateCacheDownload(RavikUpdateCache &cache, QString url)
    : QObject(&cache), m_cache(cache), m_url(std::move(url))
{
}

UpdateCacheDownload::~UpdateCacheDownload()
{
    stopTransport();
    discardPart();
}

void UpdateCacheDownload::discardPart()
{
    if (!m_part)
        return;
    m_part->close();
    m_part->remove();
    m_part.reset();
}

void UpdateCacheDownload::stopTransport()
{
    // Disconnected before abort(), which emits finished() at once and would run onReplyFinished()
    // in the middle of this. The deletion is deferred because the call may come from one of the
    // reply's own signals.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    if (m_stream) {
        m_stream->abort();
        m_stream->deleteLater();
        m_stream = nullptr;
    }
}

// The last waiter of a finished download deletes it; when nobody waits at the end, downloadEnded()
// does.
void UpdateCacheDownload::leave()
{
    if (--m_waiters <= 0 && m_finished)
        deleteLater();
}

void UpdateCacheDownload::start()
{
    m_started = true;
    const QString partName = m_cache.newFileName(m_url, kPartSuffix);
    m_part = std::make_unique<QFile>(m_cache.filePath(partName));
    if (!m_part->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString error = m_part->errorString();
        m_part.reset();
        fail(QStringLiteral("Cannot write the firmware cache file %1: %2").arg(partName, error));
        return;
    }
    QNetworkRequest request{QUrl(m_url)};
    // The size check needs the bytes as sent: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!m_cache.config().leanTransport || !PlainHttpClient::canSend(request.url())) {
        request.setTransferTimeout(int(m_cache.config().transferTimeout.count()));
        m_reply = m_cache.m_network->get(request);
        // The reply holds at most this much before it stops reading the socket; the bytes go
        // to disk as they arrive, so an image is never held in memory whole.
        m_reply->setReadBufferSize(kReplyBuffer);
        connect(m_reply, &QNetworkReply::readyRead, this, &UpdateCacheDownload::onReplyData);
        connect(m_reply, &QNetworkReply::finished, this, &UpdateCacheDownload::onReplyFinished);
        return;
    }
    request.setRawHeader("Connection", "close");
    m_stream = new HttpGet(request, m_cache.config().maxImageBytes, m_cache.config().transferTimeout, this);
    // The handlers never delete the stream at once: it may be inside its own call.
    m_stream->setHandlers(
        [this](const HttpGet::Head &head) {
            return takeHead(head.statusCode, head.contentLength.value_or(-1), head.headers,
                            head.contentLength || head.chunked);
        },
        [this](const char *data, qsizetype size) { return takeData(data, size); },
        [this](const QString &error) { takeEnd(error); });
    m_stream->start();
}

bool UpdateCacheDownload::takeHead(int status, qint64 contentLength, QList<QPair<QString, QString>> headers, bool framed)
{
    m_headTaken = true;
    if (status != 200) {
        refuse(status);
        return false;
    }
    // A body that ends with the connection ends wherever the server stops, half an image as
    // well as a whole one: without a length or chunks its end cannot be told from a cut.
    if (!framed) {
        fail(QStringLiteral("The download of ") + m_url + QStringLiteral(" has no length or chunks: its end cannot be confirmed"));
        return false;
    }
    if (contentLength > m_cache.config().maxImageBytes) {
        failTooLarge();
        return false;
    }
    m_total = contentLength;
    m_headers = std::move(headers);
    return true;
}

bool UpdateCacheDownload::takeData(const char *data, qsizetype size)
{
    if (m_finished || !m_part)
        return false;
    if (size > m_cache.config().maxImageBytes - m_received) {
        failTooLarge();
        return false;
    }
    if (m_part->write(data, size) != size) {
        fail(QStringLiteral("Cannot write the firmware cache file: %1").arg(m_part->errorString()));
        return false;
    }
    m_hash.addData(QByteArrayView(data, size));
    m_received += size;
    emitProgress(false);
    return true;
}

void UpdateCacheDownload::onReplyData()
{
    if (!m_reply || m_finished)
        return;
    const QVariant statusAttribute = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // This slot runs many times for one reply, but the head is judged once, before the first byte
    // is stored.
    if (!m_headTaken) {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        QList<QPair<QString, QString>> headers;
        for (const auto &[name, value] : m_reply->rawHeaderPairs())
            headers.append({QString::fromLatin1(name), QString::fromLatin1(value)});
        // An HTTP/2 stream reports its own end; HTTP/1.1 needs a length or chunks.
        const bool framed = length.isValid()
                            || QString::fromLatin1(m_reply->rawHeader("Transfer-Encoding")).contains(QLatin1String("chunked"), Qt::CaseInsensitive)
                            || m_reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
        if (!takeHead(statusAttribute.toInt(), length.isValid() ? length.toLongLong() : -1, std::move(headers), framed))
            return;
    }
    // The reply is tested in each round, because takeData() emits progress, and what runs on that
    // signal may stop the transport.
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const QByteArray chunk = m_reply->read(kReadChunk);
        if (chunk.isEmpty())
            break;
        if (!takeData(chunk.constData(), chunk.size()))
            return;
    }
}

void UpdateCacheDownload::onReplyFinished()
{
    if (!m_reply || m_finished)
        return;
    const QVariant statusAttribute = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (m_reply->error() != QNetworkReply::NoError || !statusAttribute.isValid()) {
        if (statusAttribute.isValid() && statusAttribute.toInt() != 200)
            refuse(statusAttribute.toInt());
        else
            fail(m_reply->errorString());
        return;
    }
    onReplyData();
    if (m_finished)
        return;
    // A body without a length or chunks was refused at its head; a cut chunked body, a short
    // length and a cut HTTP/2 stream Qt's client reports as errors.
    takeEnd({});
}

void UpdateCacheDownload::takeEnd(const QString &error)
{
    if (m_finished)
        return;
    if (!error.isEmpty()) {
        fail(error);
        return;
    }
    if (!m_headTaken) {
        fail(QStringLiteral("The download of %1 ended without an answer").arg(m_url));
        return;
    }
    // With 1000 bytes announced, 990 received are a failure and not a shorter image.
    if (m_total >= 0 && m_received != m_total) {
        fail(QStringLiteral("The download of %1 ended after %2 of %3 bytes")
                 .arg(m_url, QString::number(m_received), QString::number(m_total)));
        return;
    }
    emitProgress(true);
    // QFile buffers what it writes, so a full disk may show only here, and it must show before the
    // file is adopted.
    if (!m_part->flush()) {
        fail(QStringLiteral("Cannot write the firmware cache file: %1").arg(m_part->errorString()));
        return;
    }
    m_part->close();
    const QDateTime validUntil = m_cache.validityFrom(m_headers);
    const QString path = m_cache.adopt(m_url, m_part->fileName(), m_received, validUntil, m_hash.result().toHex());
    if (path.isEmpty()) {
        fail(QStringLiteral("Cannot store the downloaded image of %1 in the firmware cache").arg(m_url));
        return;
    }
    // Let go without remove(): the file now lies in the cache under its new name.
    m_part.reset();
    m_file = UpdateFileEvent{path, QStringLiteral("Online"), m_received};
    finish();
}

void UpdateCacheDownload::emitProgress(bool force)
{
    // The same count is not reported twice, not even when forced at the end.
    if (m_received == m_lastReported)
        return;
    // 100 MiB are reported in steps of 512 KiB, a two-hundredth. For 1 MiB that would be about 5
    // KiB, so the step is raised to 64 KiB. Without a known total it is 1 MiB.
    const qint64 step = m_total > 0 ? qMax<qint64>(64 * 1024, m_total / 200) : 1024 * 1024;
    if (force || m_received - qMax<qint64>(0, m_lastReported) >= step || (m_total >= 0 && m_received >= m_total)) {
        m_lastReported = m_received;
        emit progress(m_received, m_total);
    }
}

void UpdateCacheDownload::refuse(int status)
{
    m_refusedStatus = status;
    fail(QStringLiteral("[%1] server returned %2").arg(m_url, QString::number(status)));
}

void UpdateCacheDownload::failTooLarge()
{
    const QString bound = QString::number(m_cache.config().maxImageBytes);
    fail(QStringLiteral("The image at %1 is larger than %2 bytes").arg(m_url, bound));
}

void UpdateCacheDownload::fail(const QString &text)
{
    if (m_finished)
        return;
    stopTransport();
    discardPart();
    m_failure = text;
    finish();
}

void UpdateCacheDownload::finish()
{
    // Set first, so that handlers called while the transport stops, or by the signal, return
    // early.
    m_finished = true;
    stopTransport();
    // Fetches resume from a queued call: it is posted before anything could delete this.
    emit finished();
    // The last step, after the signal: it may schedule the deletion of this object and start the
    // next download.
    m_cache.downloadEnded(this);
}

} // namespace ravikhub
