#include "firmware_fixture.h"

#include "core/async/failure.h"
#include "core/json/json_text.h"
#include "core/ravik/ravik_update_cache.h"

#include "sim_firmware.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace ravikhub;
using namespace fleetsim;

namespace {

/// Everything one fetch delivered.
struct Stream {
    QList<UpdateProgressEvent> progress;
    QList<UpdateFileEvent> files;
    QList<char> order; ///< 'p' progress, 'f' file, in delivery order
    QString failure;   ///< empty when the stream ended normally
    bool ended = false;
};

QCoro::Task<bool> collect(RavikUpdateCache &cache, QString url, std::shared_ptr<Stream> stream)
{
    Stream *const out = stream.get(); // the parameter keeps it alive
    try {
        // A named callable: GCC 12 destroys a temporary built in a co_await expression twice.
        RavikUpdateCache::EventHandler onEvent = [out](const UpdateCacheEvent &event) {
            if (const auto *p = std::get_if<UpdateProgressEvent>(&event)) {
                out->progress << *p;
                out->order << 'p';
            } else {
                out->files << std::get<UpdateFileEvent>(event);
                out->order << 'f';
            }
        };
        co_await cache.fetch(url, std::move(onEvent));
    } catch (...) {
        stream->failure = failureText(std::current_exception());
    }
    stream->ended = true;
    co_return true;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestUpdateCache : public QObject {
    Q_OBJECT

    SimUpdateService *m_service = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_path = 0;

    RavikUpdateCache::Config config() const
    {
        RavikUpdateCache::Config c;
        c.directory = m_dir->path() + QStringLiteral("/ravikupdatecache");
        return c;
    }

    /// A new image path on the stand-in.
    QString nextPath() { return QStringLiteral("/firmware/image-%1.tar").arg(++m_path); }

    Stream fetch(RavikUpdateCache &cache, const QString &url)
    {
        auto stream = std::make_shared<Stream>();
        firmwaretest::finish(collect(cache, url, stream));
        if (!stream->ended)
            qWarning("fetch of %s did not end in time", qPrintable(url));
        return *stream;
    }

    QStringList filesOnDisk(const RavikUpdateCache &cache) const
    {
        return QDir(cache.filesDirectory()).entryList(QDir::Files | QDir::Hidden);
    }

private slots:
    void initTestCase()
    {
        m_service = new SimUpdateService(this);
        QVERIFY(m_service->listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_service->clearRequests();
    }

    // First fetch downloads with progress and delivers "Online"; the next one delivers the
    // same file from "Cache" without progress or download.
    void onlineThenCache()
    {
        RavikUpdateCache cache(config());
        const QByteArray image = simImageBytes(3 * 1024 * 1024 + 17);
        const QString path = nextPath();
        const QString url = serveFirmwareImage(*m_service, path, image);

        const Stream first = fetch(cache, url);
        QCOMPARE(first.failure, QString());
        QVERIFY(first.progress.size() >= 2);
        for (qsizetype i = 0; i < first.progress.size(); ++i) {
            QCOMPARE(first.progress[i].total, image.size());
            if (i > 0)
                QVERIFY(first.progress[i].received > first.progress[i - 1].received);
        }
        QCOMPARE(first.progress.last().received, image.size());
        QCOMPARE(first.files.size(), 1);
        QCOMPARE(first.order.last(), 'f');
        QCOMPARE(first.files[0].source, QStringLiteral("Online"));
        QVERIFY(contents(first.files[0].filePath) == image);

        const Stream second = fetch(cache, url);
        QCOMPARE(second.failure, QString());
        QCOMPARE(second.order, QList<char>{'f'});
        QCOMPARE(second.files[0].source, QStringLiteral("Cache"));
        QCOMPARE(second.files[0].filePath, first.files[0].filePath);
        QCOMPARE(firmwareDownloads(*m_service, path), 1);

        // The entry survives the process: a new cache over the same directory serves it.
        RavikUpdateCache reopened(config());
        const Stream third = fetch(reopened, url);
        QCOMPARE(third.files.size(), 1);
        QCOMPARE(third.files[0].source, QStringLiteral("Cache"));
        QCOMPARE(firmwareDownloads(*m_service, path), 1);
    }

    void withoutTotalSize()
    {
        RavikUpdateCache cache(config());
        const QByteArray image = simImageBytes(2 * 1024 * 1024 + 5, 7);
        SimImageOptions options;
        options.withoutSize = true;
        const QString url = serveFirmwareImage(*m_service, nextPath(), image, options);

        const Stream stream = fetch(cache, url);
        QCOMPARE(stream.failure, QString());
        for (const UpdateProgressEvent &p : stream.progress)
            QCOMPARE(p.total, qint64(-1));
        QCOMPARE(stream.files.size(), 1);
        QCOMPARE(stream.files[0].source, QStringLiteral("Online"));
        QVERIFY(contents(stream.files[0].filePath) == image);
    }

    // A download cut half way is never served, leaves no file behind and fails the fetch
    // when nothing was cached; with an outdated copy cached the fetch ends normally after
    // delivering that copy.
    void failedDownload_data()
    {
        QTest::addColumn<bool>("cachedBefore");
        QTest::addColumn<bool>("cutHalfWay"); // otherwise: answered 404
        QTest::newRow("cut, nothing cached") << false << true;
        QTest::newRow("404, nothing cached") << false << false;
        QTest::newRow("cut, outdated copy cached") << true << true;
        QTest::newRow("404, outdated copy cached") << true << false;
    }
    void failedDownload()
    {
        QFETCH(bool, cachedBefore);
        QFETCH(bool, cutHalfWay);
        RavikUpdateCache cache(config());
        const QByteArray image = simImageBytes(1024 * 1024, 3);
        const QString path = nextPath();
        QString url = m_service->baseUrl().chopped(1) + path;
        if (cachedBefore) {
            // max-age=0: the copy is outdated at once and the next fetch downloads again.
            SimImageOptions options;
            options.headers = {{"Cache-Control", "max-age=0"}};
            serveFirmwareImage(*m_service, path, image, options);
            QCOMPARE(fetch(cache, url).files.size(), 1);
        }
        if (cutHalfWay) {
            SimImageOptions options;
            options.failMidway = true;
            serveFirmwareImage(*m_service, path, simImageBytes(1024 * 1024, 4), options);
        } else {
            m_service->setRoute("GET", path, SimResponse::text("gone\n", 404));
        }

        const Stream stream = fetch(cache, url);
        if (cachedBefore) {
            QCOMPARE(stream.failure, QString());
            QCOMPARE(stream.files.size(), 1);
            QCOMPARE(stream.files[0].source, QStringLiteral("Cache"));
            QVERIFY(contents(stream.files[0].filePath) == image);
        } else {
            QVERIFY(stream.files.isEmpty());
            if (cutHalfWay)
                QVERIFY2(!stream.failure.isEmpty(), "a cut download must fail the fetch");
            else
                QCOMPARE(stream.failure, QStringLiteral("[%1] server returned 404").arg(url));
            QVERIFY(!cache.contains(url));
        }
        QCOMPARE(filesOnDisk(cache).size(), cachedBefore ? 1 : 0);
        // The HTTP client resends a GET once by itself when the reset arrives before it has
        // read any of the answer; either way it is one fetch and nothing is served.
        const int expected = cachedBefore ? 2 : 1;
        const int downloads = firmwareDownloads(*m_service, path);
        QVERIFY2(downloads == expected || (cutHalfWay && downloads == expected + 1), qPrintable(QString::number(downloads)));

        // Once the server is whole again, the image is downloaded and served.
        serveFirmwareImage(*m_service, path, image);
        const Stream again = fetch(cache, url);
        QCOMPARE(again.failure, QString());
        QCOMPARE(again.files.last().source, QStringLiteral("Online"));
        QVERIFY(contents(again.files.last().filePath) == image);
    }

    // An image is kept only when the answer's framing confirmed its end. A body without a
    // length or chunks ends wherever the server closes the connection, half an image as well
    // as a whole one: through either client it is refused, with the reason.
    void framing_data()
    {
        QTest::addColumn<bool>("lean");
        QTest::addColumn<QString>("framing"); // "length", "chunked" or "until close"
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("kept");
        for (const bool lean : {true, false}) {
            const char *client = lean ? "lean" : "Qt";
            for (const char *framing : {"length", "chunked", "until close"}) {
                const bool refused = QByteArrayView(framing) == "until close";
                QTest::addRow("%s, %s, whole", client, framing) << lean << QString::fromLatin1(framing) << false << !refused;
                QTest::addRow("%s, %s, reset half way", client, framing) << lean << QString::fromLatin1(framing) << true << false;
            }
        }
    }
    void framing()
    {
        QFETCH(bool, lean);
        QFETCH(QString, framing);
        QFETCH(bool, cut);
        QFETCH(bool, kept);
        RavikUpdateCache::Config c = config();
        c.leanTransport = lean;
        RavikUpdateCache cache(c);
        const QByteArray image = simImageBytes(1024 * 1024 + 3, 21);
        SimImageOptions options;
        options.withoutSize = framing == QLatin1String("chunked");
        options.untilClose = framing == QLatin1String("until close");
        options.failMidway = cut;
        const QString url = serveFirmwareImage(*m_service, nextPath(), image, options);

        const Stream stream = fetch(cache, url);
        QVERIFY(stream.ended);
        if (kept) {
            QCOMPARE(stream.failure, QString());
            QCOMPARE(stream.files.size(), 1);
            QVERIFY(contents(stream.files[0].filePath) == image);
            QVERIFY(cache.contains(url));
        } else {
            QVERIFY2(!stream.failure.isEmpty(), "a download whose end was not confirmed must fail the fetch");
            if (framing == QLatin1String("until close") && !cut)
                QCOMPARE(stream.failure, QStringLiteral("The download of %1 has no length or chunks: its end cannot be confirmed").arg(url));
            QVERIFY(stream.files.isEmpty());
            QVERIFY(!cache.contains(url));
            QCOMPARE(filesOnDisk(cache).size(), 0);
            RavikUpdateCache reopened(c);
            QVERIFY(!reopened.contains(url));
        }
    }

    // Hostile answers: a lying chunk size, an endless head, bytes past the length. None is
    // kept, and bytes after the stated length are not part of the image.
    void hostileAnswers_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("image"); // empty: refused
        QTest::newRow("bad chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n")
                                        << QByteArray();
        QTest::newRow("chunk size overflowing") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nab\r\n")
                                                << QByteArray();
        QTest::newRow("chunk without CRLF") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXX0\r\n\r\n")
                                            << QByteArray();
        QTest::newRow("chunks split oddly") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nab\r\n1\r\nc\r\n0\r\nX-T: 1\r\n\r\n")
                                            << QByteArray("abc");
        QTest::newRow("length past any number") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nab")
                                                << QByteArray();
        QTest::newRow("bytes past the length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef")
                                               << QByteArray("abc");
        QTest::newRow("head without end") << (QByteArray("HTTP/1.1 200 OK\r\n") + QByteArray(70 * 1024, 'x'))
                                          << QByteArray();
        QTest::newRow("interim answer first") << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                                              << QByteArray("ok");
    }
    void hostileAnswers()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, image);
        RavikUpdateCache cache(config());
        SimResponse answer;
        answer.raw = raw;
        const QString path = nextPath();
        m_service->setRoute("GET", path, answer);
        const QString url = m_service->baseUrl().chopped(1) + path;
        const Stream stream = fetch(cache, url);
        QVERIFY(stream.ended);
        if (image.isEmpty()) {
            QVERIFY(!stream.failure.isEmpty());
            QVERIFY(!cache.contains(url));
            QCOMPARE(filesOnDisk(cache).size(), 0);
        } else {
            QCOMPARE(stream.failure, QString());
            QCOMPARE(contents(stream.files.value(0).filePath), image);
        }
    }

    // A server that takes the request and sends nothing: the download gives up once
    // `transferTimeout` has passed without a byte, and keeps nothing.
    void silentServer_data()
    {
        QTest::addColumn<bool>("lean");
        QTest::newRow("lean") << true;
        QTest::newRow("Qt") << false;
    }
    void silentServer()
    {
        QFETCH(bool, lean);
        RavikUpdateCache::Config c = config();
        c.leanTransport = lean;
        c.transferTimeout = std::chrono::milliseconds(300);
        RavikUpdateCache cache(c);
        SimResponse answer;
        answer.fault = SimFault::neverAnswer;
        const QString path = nextPath();
        m_service->setRoute("GET", path, answer);
        const QString url = m_service->baseUrl().chopped(1) + path;
        const Stream stream = fetch(cache, url);
        QVERIFY(stream.ended);
        QVERIFY(!stream.failure.isEmpty());
        if (lean)
            QVERIFY2(stream.failure.contains(u"No data came for 0.3 s"), qPrintable(stream.failure));
        QVERIFY(!cache.contains(url));
        QCOMPARE(filesOnDisk(cache).size(), 0);
    }

    // The index records each image's SHA-256; a cached file that no longer matches it is
    // never handed out: the entry goes and the image is downloaded again.
    void swappedFile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("other bytes, same size") << "swap";
        QTest::newRow("one byte flipped") << "flip";
        QTest::newRow("entry from an older index, without hash") << "no hash";
    }
    void swappedFile()
    {
        QFETCH(QString, change);
        const QByteArray image = simImageBytes(512 * 1024 + 1, 31);
        const QString path = nextPath();
        const QString url = serveFirmwareImage(*m_service, path, image);
        // The swaps happen under the cache that wrote the file, as in a running program.
        auto writer = std::make_unique<RavikUpdateCache>(config());
        const Stream first = fetch(*writer, url);
        QCOMPARE(first.failure, QString());
        const QString file = first.files.value(0).filePath;
        const QString indexPath = config().directory + QStringLiteral("/index.json");
        QFile index(indexPath);
        QVERIFY(index.open(QIODevice::ReadOnly));
        Json json = parseJson(index.readAll());
        index.close();

        if (change == QLatin1String("no hash")) {
            json["entries"][0].erase("sha256");
            QVERIFY(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
            index.write(toCompactJson(json));
            index.close();
        } else {
            QByteArray other = change == QLatin1String("swap") ? simImageBytes(image.size(), 32) : image;
            if (change == QLatin1String("flip"))
                other[other.size() / 2] = char(other[other.size() / 2] ^ 1);
            QFile swapped(file);
            QVERIFY(swapped.open(QIODevice::WriteOnly | QIODevice::Truncate));
            swapped.write(other);
            swapped.close();
        }

        if (change == QLatin1String("no hash"))
            writer = std::make_unique<RavikUpdateCache>(config()); // the index is read at start
        RavikUpdateCache &cache = *writer;
        const Stream second = fetch(cache, url);
        QCOMPARE(second.failure, QString());
        QCOMPARE(second.files.size(), 1);
        QCOMPARE(second.files[0].source, QStringLiteral("Online"));
        QVERIFY(contents(second.files[0].filePath) == image);
        QCOMPARE(firmwareDownloads(*m_service, path), 2);
        QVERIFY(!QFile::exists(file));
        QCOMPARE(filesOnDisk(cache).size(), 1);
        // The new entry is trusted again.
        const Stream third = fetch(cache, url);
        QCOMPARE(third.files.value(0).source, QStringLiteral("Cache"));
        QCOMPARE(firmwareDownloads(*m_service, path), 2);
        QVERIFY(index.open(QIODevice::ReadOnly));
        json = parseJson(index.readAll());
        QCOMPARE(QString::fromStdString(json["entries"][0].value("sha256", std::string())),
                 QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    }

    // Two caches on one folder, as the application and the CLI: one starts while the other
    // is downloading, both download at once, and neither loses the other's file or entry.
    void twoCachesOneFolder()
    {
        const QByteArray imageA = simImageBytes(2 * 1024 * 1024, 41);
        const QByteArray imageB = simImageBytes(1024 * 1024, 42);
        SimImageOptions slow;
        slow.delay = 300;
        const QString urlA = serveFirmwareImage(*m_service, nextPath(), imageA, slow);
        const QString urlB = serveFirmwareImage(*m_service, nextPath(), imageB, slow);

        RavikUpdateCache first(config());
        auto streamA = std::make_shared<Stream>();
        QCoro::Task<bool> taskA = collect(first, urlA, streamA);
        QCOMPARE(filesOnDisk(first).size(), 1); // the temporary file of the running download
        RavikUpdateCache second(config());
        QCOMPARE(filesOnDisk(second).size(), 1);
        auto streamB = std::make_shared<Stream>();
        QCoro::Task<bool> taskB = collect(second, urlB, streamB);
        QVERIFY(QTest::qWaitFor([&] { return streamA->ended && streamB->ended; }, 20000));

        QCOMPARE(streamA->failure, QString());
        QCOMPARE(streamB->failure, QString());
        QVERIFY(contents(streamA->files.value(0).filePath) == imageA);
        QVERIFY(contents(streamB->files.value(0).filePath) == imageB);
        RavikUpdateCache third(config());
        QVERIFY(third.contains(urlA));
        QVERIFY(third.contains(urlB));
        QCOMPARE(filesOnDisk(third).size(), 2);
        QCOMPARE(fetch(first, urlB).files.value(0).source, QStringLiteral("Cache"));
        QCOMPARE(fetch(second, urlA).files.value(0).source, QStringLiteral("Cache"));
    }

    // The same with a second real process: it starts while this one downloads, and both
    // downloads run at once.
    void twoProcessesOneFolder()
    {
        const QByteArray imageA = simImageBytes(2 * 1024 * 1024, 43);
        const QByteArray imageB = simImageBytes(1024 * 1024, 44);
        SimImageOptions slow;
        slow.delay = 500;
        const QString urlA = serveFirmwareImage(*m_service, nextPath(), imageA, slow);
        const QString urlB = serveFirmwareImage(*m_service, nextPath(), imageB, slow);

        RavikUpdateCache cache(config());
        auto streamA = std::make_shared<Stream>();
        QCoro::Task<bool> taskA = collect(cache, urlA, streamA);
        QProcess other;
        other.start(QStringLiteral(UPDATE_CACHE_FETCH_PATH), {config().directory, urlB});
        QVERIFY(other.waitForStarted(5000));
        QVERIFY(QTest::qWaitFor([&] { return streamA->ended && other.state() == QProcess::NotRunning; }, 30000));

        const QByteArray output = other.readAllStandardOutput();
        QCOMPARE(other.exitCode(), 0);
        QVERIFY2(output.startsWith("ok Online "), output.constData());
        QVERIFY(contents(QString::fromUtf8(output.mid(10).trimmed())) == imageB);
        QCOMPARE(streamA->failure, QString());
        QVERIFY(contents(streamA->files.value(0).filePath) == imageA);
        RavikUpdateCache reopened(config());
        QVERIFY(reopened.contains(urlA));
        QVERIFY(reopened.contains(urlB));
        QCOMPARE(filesOnDisk(reopened).size(), 2);
    }

    // The clean-up at start removes temporary files whose process has gone or that nobody
    // has written to for a day, and files no index names; it keeps a live process's.
    void startupCleanUp()
    {
        const QString files = config().directory + QStringLiteral("/files");
        QVERIFY(QDir().mkpath(files));
        QProcess alive;
        alive.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(alive.waitForStarted(5000));
        const auto stop = qScopeGuard([&] {
            alive.kill();
            alive.waitForFinished(5000);
        });
        const QString livePid = QString::number(alive.processId());
        // A process id no process has: above the kernel's limit (at most 2^22).
        const QString unusedPid = QString::number(std::numeric_limits<int>::max() - 1);
        const auto touch = [&](const QString &name, int ageDays) {
            QFile f(files + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("partial");
            f.flush(); // before the time is set: writing later would set it anew
            if (ageDays > 0)
                QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-ageDays), QFileDevice::FileModificationTime));
            f.close();
        };
        touch(QStringLiteral("aaaa-%1-1-1.part").arg(livePid), 0);
        touch(QStringLiteral("bbbb-%1-1-1.part").arg(unusedPid), 0);
        touch(QStringLiteral("cccc-%1-1-1.part").arg(livePid), 2);
        touch(QStringLiteral("dddd-1700000000000.part"), 0);
        touch(QStringLiteral("eeee-1700000000000.part"), 2);
        touch(QStringLiteral("ffff-1-1-1.img"), 0);

        RavikUpdateCache cache(config());
        QStringList left = filesOnDisk(cache);
        left.sort();
        QCOMPARE(left, (QStringList{QStringLiteral("aaaa-%1-1-1.part").arg(livePid), QStringLiteral("dddd-1700000000000.part")}));
    }

    // Validity from the caching headers decides whether the next fetch downloads again.
    void validity_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("downloadsAgain");
        const QByteArray past = "Sun, 06 Nov 1994 08:49:37 GMT";
        const QByteArray future = QLocale::c()
                                      .toString(QDateTime::currentDateTimeUtc().addDays(2), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                                      .toLatin1();
        QTest::newRow("no caching headers: 7 days") << QByteArray() << QByteArray() << false;
        QTest::newRow("max-age=3600") << QByteArray("Cache-Control") << QByteArray("public, max-age=3600") << false;
        QTest::newRow("max-age=0") << QByteArray("Cache-Control") << QByteArray("max-age=0") << true;
        QTest::newRow("no-cache") << QByteArray("Cache-Control") << QByteArray("no-cache") << true;
        QTest::newRow("Expires in the past") << QByteArray("Expires") << past << true;
        QTest::newRow("Expires in two days") << QByteArray("Expires") << future << false;
        QTest::newRow("Expires not a date") << QByteArray("Expires") << QByteArray("0") << true;
    }
    void validity()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(bool, downloadsAgain);
        RavikUpdateCache cache(config());
        SimImageOptions options;
        if (!header.isEmpty())
            options.headers = {{header, value}};
        const QString path = nextPath();
        const QString url = serveFirmwareImage(*m_service, path, simImageBytes(64 * 1024, 9), options);
        QCOMPARE(fetch(cache, url).files.size(), 1);

        const Stream second = fetch(cache, url);
        QCOMPARE(second.failure, QString());
        QCOMPARE(second.files.first().source, QStringLiteral("Cache"));
        QCOMPARE(second.files.size(), downloadsAgain ? 2 : 1);
        if (downloadsAgain) {
            QCOMPARE(second.files.last().source, QStringLiteral("Online"));
            QCOMPARE(second.order.first(), 'f'); // the cached copy comes before any progress
        }
        QCOMPARE(firmwareDownloads(*m_service, path), downloadsAgain ? 2 : 1);
        QCOMPARE(filesOnDisk(cache).size(), 1);
    }

    // A 21st image pushes out the least recently used entry, file and all.
    void entryLimit()
    {
        RavikUpdateCache cache(config());
        QStringList urls;
        for (int i = 0; i < 21; ++i)
            urls << serveFirmwareImage(*m_service, nextPath(), simImageBytes(4096, quint32(100 + i)));
        for (int i = 0; i < 20; ++i)
            QCOMPARE(fetch(cache, urls[i]).files.size(), 1);
        QCOMPARE(cache.entryCount(), 20);
        QTest::qWait(5);
        QCOMPARE(fetch(cache, urls[0]).files[0].source, QStringLiteral("Cache")); // #2 is now the oldest use
        QTest::qWait(5);
        QCOMPARE(fetch(cache, urls[20]).files[0].source, QStringLiteral("Online"));

        QCOMPARE(cache.entryCount(), 20);
        QVERIFY(cache.contains(urls[0]));
        QVERIFY(!cache.contains(urls[1]));
        QVERIFY(cache.contains(urls[20]));
        QCOMPARE(filesOnDisk(cache).size(), 20);
    }

    // Entries unused for 7 days go, whatever their validity; younger ones stay.
    void staleEntries()
    {
        QString staleUrl, freshUrl;
        {
            RavikUpdateCache cache(config());
            SimImageOptions longLived;
            longLived.headers = {{"Cache-Control", "max-age=31536000"}};
            staleUrl = serveFirmwareImage(*m_service, nextPath(), simImageBytes(4096, 1), longLived);
            freshUrl = serveFirmwareImage(*m_service, nextPath(), simImageBytes(4096, 2), longLived);
            QCOMPARE(fetch(cache, staleUrl).files.size(), 1);
            QCOMPARE(fetch(cache, freshUrl).files.size(), 1);
        }
        // Age the entries in the index as if time had passed.
        const QString indexPath = config().directory + QStringLiteral("/index.json");
        QFile file(indexPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        Json index = parseJson(file.readAll());
        file.close();
        for (Json &entry : index["entries"]) {
            const int days = entry["url"] == staleUrl.toStdString() ? 8 : 6;
            entry["lastUsed"] = QDateTime::currentDateTimeUtc().addDays(-days).toString(Qt::ISODateWithMs).toStdString();
        }
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(toCompactJson(index));
        file.close();

        RavikUpdateCache cache(config());
        QVERIFY(!cache.contains(staleUrl));
        QVERIFY(cache.contains(freshUrl));
        QCOMPARE(filesOnDisk(cache).size(), 1);
    }

    // An entry the cache keeps from its index is still there after the cache has written the
    // index back: a time whose UTC form has no ISO text (the year past 9999 or before 1) is
    // no time, not one that disappears at the next write.
    void indexReadBack_data()
    {
        QTest::addColumn<QString>("validUntil");
        QTest::addColumn<bool>("kept");
        QTest::newRow("ordinary") << "2999-01-01T00:00:00.000Z" << true;
        QTest::newRow("past 9999 in UTC") << "9999-12-31T23:59:59-14:00" << false;
        QTest::newRow("before year 1 in UTC") << "0001-01-01T00:30:00+01:00" << false;
    }
    void indexReadBack()
    {
        QFETCH(QString, validUntil);
        QFETCH(bool, kept);
        const QString url = serveFirmwareImage(*m_service, nextPath(), simImageBytes(4096, 3));
        {
            RavikUpdateCache cache(config());
            QCOMPARE(fetch(cache, url).files.size(), 1);
        }
        QFile file(config().directory + QStringLiteral("/index.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        Json index = parseJson(file.readAll());
        file.close();
        index["entries"][0]["validUntil"] = validUntil.toStdString();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(toCompactJson(index));
        file.close();

        {
            RavikUpdateCache cache(config()); // reads the index and writes it back
            QCOMPARE(cache.contains(url), kept);
        }
        RavikUpdateCache cache(config());
        QCOMPARE(cache.contains(url), kept);
    }

    // An unreadable index is rebuilt (stray files go); an entry whose file has gone is
    // downloaded again.
    void damagedStorage()
    {
        const QString url = serveFirmwareImage(*m_service, nextPath(), simImageBytes(8192, 5));
        {
            RavikUpdateCache cache(config());
            QCOMPARE(fetch(cache, url).files.size(), 1);
            QFile::remove(cache.entryFile(url));
            const Stream stream = fetch(cache, url);
            QCOMPARE(stream.files.size(), 1);
            QCOMPARE(stream.files[0].source, QStringLiteral("Online"));
        }
        QFile index(config().directory + QStringLiteral("/index.json"));
        QVERIFY(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
        index.write("{\"entries\": [ this is not JSON");
        index.close();

        RavikUpdateCache cache(config());
        QCOMPARE(cache.entryCount(), 0);
        QCOMPARE(filesOnDisk(cache).size(), 0);
        const Stream stream = fetch(cache, url);
        QCOMPARE(stream.failure, QString());
        QCOMPARE(stream.files[0].source, QStringLiteral("Online"));
    }

    // Overlapping fetches of one URL share one download and each gets its own progress;
    // at most `maxDownloads` run at once, the others wait their turn.
    void concurrency()
    {
        RavikUpdateCache::Config c = config();
        c.maxDownloads = 2;
        RavikUpdateCache cache(c);
        SimImageOptions slow;
        slow.delay = 300;
        const QByteArray image = simImageBytes(1024 * 1024, 11);
        QStringList paths, urls;
        for (int i = 0; i < 3; ++i) {
            paths << nextPath();
            urls << serveFirmwareImage(*m_service, paths.last(), image, slow);
        }
        QList<std::shared_ptr<Stream>> streams;
        std::vector<QCoro::Task<bool>> tasks;
        for (const QString &url : {urls[0], urls[0], urls[1], urls[2]}) {
            streams << std::make_shared<Stream>();
            tasks.push_back(collect(cache, url, streams.last()));
        }
        QCOMPARE(cache.runningDownloads(), 2);
        QCOMPARE(cache.queuedDownloads(), 1);
        QVERIFY(QTest::qWaitFor([&] { return std::all_of(streams.begin(), streams.end(), [](auto &s) { return s->ended; }); }, 20000));

        for (const auto &stream : streams) {
            QCOMPARE(stream->failure, QString());
            QVERIFY(!stream->progress.isEmpty());
            QCOMPARE(stream->files.size(), 1);
            QCOMPARE(stream->files[0].source, QStringLiteral("Online"));
        }
        QCOMPARE(streams[0]->files[0].filePath, streams[1]->files[0].filePath);
        QCOMPARE(firmwareDownloads(*m_service, paths[0]), 1);
        QCOMPARE(firmwareDownloads(*m_service, paths[1]), 1);
        QCOMPARE(firmwareDownloads(*m_service, paths[2]), 1);
        QCOMPARE(cache.runningDownloads(), 0);
    }
};

QTEST_GUILESS_MAIN(TestUpdateCache)
#include "test_update_cache.moc"
