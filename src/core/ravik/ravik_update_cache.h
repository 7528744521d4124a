#pragma once

#include "core/async/failure.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QNetworkAccessManager;
class QNetworkReply;
class QFile;

namespace ravikhub {

class HttpGet;

/// One image of the firmware cache, as its index file records it.
struct UpdateCacheEntry {
    QString url;
    QString file; ///< name inside the cache's files directory
    qint64 size = 0;
    QDateTime validUntil;
    QDateTime lastUsed;
    QByteArray sha256; ///< hex; empty in entries written before hashes were kept
};

/// The entries of the index file's text, by URL, leaving out any that cannot be used (no URL,
/// a file name that is not a plain name, a time that is not one). None at all when the text
/// is not an index: the cache is then rebuilt from nothing.
QHash<QString, UpdateCacheEntry> readUpdateCacheIndex(const QByteArray &text);

/// The index file's text for `entries`, the least recently used first.
QByteArray updateCacheIndexText(const QHash<QString, UpdateCacheEntry> &entries);

/// Bytes of an image received so far; `total` is -1 when the server sent no size.
struct UpdateProgressEvent {
    qint64 received = 0;
    qint64 total = -1;
};

/// The local file of an image and where it came from: "Cache" or "Online".
struct UpdateFileEvent {
    QString filePath;
    QString source;
    qint64 size = 0;
};

using UpdateCacheEvent = std::variant<UpdateProgressEvent, UpdateFileEvent>;

/// A fetch whose download the server answered with another status than 200.
class DownloadStatusFailure : public Failure {
public:
    DownloadStatusFailure(const QString &text, int status) : Failure(Failure::bare(text)), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

class UpdateCacheDownload;

/// The on-disk cache of firmware images, one entry per image URL.
///
/// A fetch delivers an event stream: the cached file first when there is an entry (source
/// "Cache", no progress); then, when there was none or it has outlived its validity, the
/// download's progress and the new file (source "Online"). A failed download fails the
/// fetch only when no cached file was delivered before.
///
/// Downloads go to a temporary file next to the entries, written as the bytes arrive, and
/// become the entry only once the answer's framing has confirmed its end (the whole
/// Content-Length or the last chunk; a body with neither is refused). Fetches of
/// one URL that overlap share one download; each still gets its own progress. An entry file
/// is never rewritten in place: a new download gets a new file name, so a file handed out
/// earlier stays whole while it is read.
///
/// Each entry records the SHA-256 of its image, computed as the bytes arrive. Before a cached
/// file is handed out it is checked: hashed again, unless this process has hashed (or
/// written) it and the file system shows it unchanged since (same inode, size, modification
/// and change time). One that no longer matches (or an entry of an older index that has no
/// hash) is dropped and downloaded again.
///
/// Several processes (the application and the CLI) may share the folder. Every change of the
/// index takes a lock file, reads the index as it is on disk, applies the change and writes
/// it back, so that no process loses another's entries. Temporary files carry the process
/// id; the clean-up at start removes files no index names and temporary files whose process
/// has gone or that nobody has written to for a day, never those of a live download.
class RavikUpdateCache : public QObject {
    Q_OBJECT
public:
    struct Config {
        QString directory;
        int maxEntries = 20;
        std::chrono::seconds stalePeriod{7 * 24 * 3600};
        std::chrono::seconds defaultValidity{7 * 24 * 3600};
        int maxDownloads = 10;
        /// A download that receives nothing for this long is abandoned.
        std::chrono::milliseconds transferTimeout{120000};
        /// Largest image accepted.
        qint64 maxImageBytes = qint64(4) << 30;
        /// Plain http to an IP address goes through a client that tells a cut body from a
        /// whole one by the connection's end; off: Qt's client for everything, as for https.
        bool leanTransport = true;
    };

    using EventHandler = std::function<void(const UpdateCacheEvent &)>;

    /// The standard configuration: CacheLocation + "/ravikupdatecache".
    static Config defaultConfig();

    explicit RavikUpdateCache(Config config, QObject *parent = nullptr);
    ~RavikUpdateCache() override;

    /// Runs one fetch of `url`, passing each event to `onEvent`; completes when the stream
    /// has ended and fails with the download's failure when nothing was delivered from the
    /// cache before.
    QCoro::Task<void> fetch(QString url, EventHandler onEvent);

    const Config &config() const { return m_config; }
    int entryCount() const { return int(m_entries.size()); }
    bool contains(const QString &url) const { return m_entries.contains(url); }
    /// The file of the entry for `url`, or an empty text.
    QString entryFile(const QString &url) const;
    int runningDownloads() const { return m_running; }
    int queuedDownloads() const { return int(m_queue.size()); }
    QString filesDirectory() const { return m_config.directory + QStringLiteral("/files"); }

private:
    friend class UpdateCacheDownload;

    using Entry = UpdateCacheEntry;

    /// Runs `change` on the index as it is on disk now, under the folder's lock, and writes
    /// the result back.
    void updateIndex(const std::function<void()> &change);
    void removeEntry(const QString &url);
    void removeStaleEntries();
    void evictBeyondLimit();
    void removeOrphanFiles();
    /// Whether a temporary file left in the folder belongs to no running download.
    bool isStalePart(const QString &name) const;
    /// A name for a new file of `url` in the files directory, never given before.
    QString newFileName(const QString &url, const QString &suffix);
    QString filePath(const QString &name) const { return filesDirectory() + QLatin1Char('/') + name; }
    /// The entry for `url` when its file is there, whole and matches its hash; an entry
    /// that does not is removed. Reads the file in blocks, letting the event loop run.
    QCoro::Task<std::optional<Entry>> verifiedEntry(QString url);

    /// What the file system says of a file. Any write, rename or replacement changes it: the
    /// change time cannot be set back by the tools that set the modification time.
    struct FileIdentity {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileIdentity &) const = default;
    };
    static std::optional<FileIdentity> fileIdentity(const QString &path);

    UpdateCacheDownload *downloadFor(const QString &url);
    void startQueuedDownloads();
    void downloadEnded(UpdateCacheDownload *download);
    /// Makes the finished temporary file the entry for `url`; returns the entry's path.
    QString adopt(const QString &url, const QString &partPath, qint64 size, const QDateTime &validUntil,
                  const QByteArray &sha256);
    QDateTime validityFrom(const QList<QPair<QString, QString>> &headers) const;

    Config m_config;
    QNetworkAccessManager *m_network;
    QHash<QString, Entry> m_entries;
    QHash<QString, UpdateCacheDownload *> m_downloads; ///< by URL, queued or running
    std::deque<QPointer<UpdateCacheDownload>> m_queue;
    int m_running = 0;
    quint64 m_fileCounter = 0;
    bool m_closing = false;
    QString m_ownPid;
    /// Files this process hashed (or wrote) and found matching: with the identity they had
    /// then and the hash. A bulk update uses one image for every miner; hashing it again for
    /// each (SHA-256 runs at some 100-200 MB/s here) would cost more than the uploads.
    QHash<QString, std::pair<FileIdentity, QByteArray>> m_verified;
};

/// One download shared by every fetch of its URL that overlaps it.
class UpdateCacheDownload : public QObject {
    Q_OBJECT
public:
    UpdateCacheDownload(RavikUpdateCache &cache, QString url);
    ~UpdateCacheDownload() override;

    const QString &url() const { return m_url; }
    bool isFinished() const { return m_finished; }
    /// Empty when the download succeeded.
    const QString &failure() const { return m_failure; }
    /// The answer's status when it was not 200, else 0.
    int refusedStatus() const { return m_refusedStatus; }
    const UpdateFileEvent &file() const { return m_file; }
    qint64 received() const { return m_received; }
    qint64 total() const { return m_total; }
    bool hasStarted() const { return m_started; }

    void start();
    /// A fetch waits for this download; it leaves once it has taken the result. The
    /// download goes when it has finished and the last fetch has left.
    void join() { ++m_waiters; }
    void leave();
    int waiters() const { return m_waiters; }
    void fail(const QString &text);

signals:
    void progress(qint64 received, qint64 total);
    void finished();

private:
    void onReplyData();
    void onReplyFinished();
    /// The answer's head: false when it ends the download. `framed`: the body's end will be
    /// known from its framing (a length, chunks, an HTTP/2 stream).
    bool takeHead(int status, qint64 contentLength, QList<QPair<QString, QString>> headers, bool framed);
    bool takeData(const char *data, qsizetype size);
    /// The transport's end: `error` is empty when the body's end was confirmed.
    void takeEnd(const QString &error);
    void stopTransport();
    void discardPart();
    /// Fails with the status of an answer that is not 200.
    void refuse(int status);
    void failTooLarge();
    void finish();
    void emitProgress(bool force);

    RavikUpdateCache &m_cache;
    QString m_url;
    QNetworkReply *m_reply = nullptr;
    HttpGet *m_stream = nullptr;
    bool m_headTaken = false;
    QList<QPair<QString, QString>> m_headers;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    std::unique_ptr<QFile> m_part;
    qint64 m_received = 0;
    qint64 m_total = -1;
    qint64 m_lastReported = -1;
    bool m_finished = false;
    bool m_started = false;
    int m_waiters = 0;
    QString m_failure;
    int m_refusedStatus = 0;
    UpdateFileEvent m_file;
};

} // namespace ravikhub
