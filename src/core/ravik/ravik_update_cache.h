#pragma once

#include <QCoroTask>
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

class UpdateCacheDownload;

/// The on-disk cache of firmware images, one entry per image URL.
///
/// A fetch delivers an event stream: the cached file first when there is an entry (source
/// "Cache", no progress); then, when there was none or it has outlived its validity, the
/// download's progress and the new file (source "Online"). A failed download fails the
/// fetch only when no cached file was delivered before.
///
/// Downloads go to a temporary file next to the entries, written as the bytes arrive, and
/// become the entry only once complete (and as long as the Content-Length, when one was
/// sent). Fetches of one URL that overlap share one download; each still gets its own
/// progress. An entry file is never rewritten in place: a new download gets a new file
/// name, so a file handed out earlier stays whole while it is read.
class RavikUpdateCache : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kCacheKey = "ravikupdatecache";

    struct Config {
        QString directory;
        int maxEntries = 20;
        std::chrono::seconds stalePeriod{7 * 24 * 3600};
        std::chrono::seconds defaultValidity{7 * 24 * 3600};
        int maxDownloads = 10;
        /// A download that receives nothing for this long is abandoned.
        std::chrono::milliseconds transferTimeout{120000};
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
    QString indexPath() const;
    QString filesDirectory() const;

private:
    friend class UpdateCacheDownload;

    struct Entry {
        QString url;
        QString file; ///< name inside filesDirectory()
        qint64 size = 0;
        QDateTime validUntil;
        QDateTime lastUsed;
    };

    void loadIndex();
    void saveIndex() const;
    void removeEntry(const QString &url);
    void removeStaleEntries();
    void evictBeyondLimit();
    void removeOrphanFiles();
    /// The entry for `url` when its file is still there and whole; drops it otherwise.
    Entry *usableEntry(const QString &url);

    UpdateCacheDownload *downloadFor(const QString &url);
    void startQueuedDownloads();
    void downloadEnded(UpdateCacheDownload *download);
    /// Makes the finished temporary file the entry for `url`; returns the entry's path.
    QString adopt(const QString &url, const QString &partPath, qint64 size, const QDateTime &validUntil);
    QDateTime validityFrom(QNetworkReply *reply) const;

    Config m_config;
    QNetworkAccessManager *m_network;
    QHash<QString, Entry> m_entries;
    QHash<QString, UpdateCacheDownload *> m_downloads; ///< by URL, queued or running
    std::deque<QPointer<UpdateCacheDownload>> m_queue;
    int m_running = 0;
    quint64 m_fileCounter = 0;
    bool m_closing = false;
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
    void onReadyRead();
    void onFinished();
    void finish();
    void emitProgress(bool force);

    RavikUpdateCache &m_cache;
    QString m_url;
    QNetworkReply *m_reply = nullptr;
    std::unique_ptr<QFile> m_part;
    qint64 m_received = 0;
    qint64 m_total = -1;
    qint64 m_lastReported = -1;
    bool m_finished = false;
    bool m_started = false;
    int m_waiters = 0;
    QString m_failure;
    UpdateFileEvent m_file;
};

} // namespace ravikhub
