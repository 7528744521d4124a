/*
 * Runs Qt Test checks on how preferences and secrets are loaded, saved and served, and on the JSON
 * pointer and miner field helpers that share those types. Before each test init() clears the
 * preferences file and builds an in-memory credential store with a PreferencesStore over it. A
 * test then fills the file by hand or through setters, loads the store, and compares three views:
 * the getters, the file's text and the credential store's contents. Loading must follow any
 * hand-written file, because the load is what reads it and moves secrets out of it. Tests stop
 * using Settings objects and store pointers once m_store is replaced.
 */
#include "core/settings/layered_credential_store.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"
#include "support/preferences_fixture.h"
#include "wait_for_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace ravikhub;
using namespace std::chrono_literals;
using ravikhub::testing::waitForTask;

// Awaits a task (bounded) and compares its result.
#define AWAIT_COMPARE(task, expected)                                                              \
    do {                                                                                           \
        const auto result_ = waitForTask(task);                                                    \
        QVERIFY2(result_.has_value(), "the task did not complete in time");                        \
        QCOMPARE(*result_, expected);                                                              \
    } while (false)

namespace {

using testsupport::preferencesFile;
using testsupport::preferencesFileText;

// Puts the preferences file in place as an earlier run or a hand edit left it.
void writePreferencesFile(const QByteArray &iniText)
{
    // QFile::open() creates a missing file but not a missing directory, so the path to it is made
    // first.
    QDir().mkpath(QFileInfo(preferencesFile()).absolutePath());
    QFile file(preferencesFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The text goes in as raw bytes, with no quoting added, so a caller decides exactly what the
    // parser meets. QSettings reads keys of the General section under their plain names, which
    // lets the tests look them up without a prefix.
    file.write("[General]\n" + iniText);
}

// A getter's answer as text, so that one table covers getters of every type.
QString readAsText(const Settings &settings, const QString &key)
{
    if (key == Settings::Key::minerPassword)
        return settings.minerPassword();
    if (key == Settings::Key::scanIntervalFirst)
        return settings.scanIntervalFirst().toString();
    if (key == Settings::Key::scanIntervalLast)
        return settings.scanIntervalLast().toString();
    // The count is in whole seconds, so two minutes reads as "120".
    if (key == Settings::Key::selfRefreshInterval)
        return QString::number(settings.selfRefreshInterval().count());
    if (key == Settings::Key::softwareVersion)
        return settings.softwareVersion();
    if (key == Settings::Key::keepSettings)
        return settings.keepSettings() ? QStringLiteral("true") : QStringLiteral("false");
    if (key == Settings::Key::maxParallelUpdates)
        return QString::number(settings.maxParallelUpdates());
    if (key == Settings::Key::apiKey)
        return settings.apiKey();
    if (key == Settings::Key::monitoringServer)
        return settings.monitoringServer();
    // A key without a branch yields a text that names it, so a table row fails with a visible
    // reason. The comparison before and after a restart would find this text on both sides and
    // pass, so a new key needs its own branch above.
    return QStringLiteral("<no getter for %1>").arg(key);
}

} // namespace

// Qt Test runs the private slots. A slot ending in _data fills the rows for the slot of the same
// name, which then runs once per row. The members are the state shared by the helpers and the
// slots, and init() renews both stores between runs.
class TestSettings : public QObject {
    Q_OBJECT
public:
    // The directory is only remembered here; initTestCase() compares the preferences path with it.
    explicit TestSettings(const QString &configHome) : m_configHome(configHome) {}

private:
    // The process-wide store is dropped and loaded again, as at the next start of the
    // application; the credential store (and the file) keep what they hold.
    std::optional<Settings> restart()
    {
        // The new store is built before the old one is destroyed by the assignment. A pointer
        // obtained earlier from loadedStore() is invalid from here on.
        m_store = std::make_unique<PreferencesStore>(m_credentials);
        // QVERIFY contains a plain return and cannot be used in a function that returns a value,
        // so a failed wait is passed on as std::nullopt for the calling test to check.
        if (!waitForTask(m_store->load()))
            return std::nullopt;
        return Settings(*m_store);
    }
    // Loads the current store without replacing it. Two calls give two Settings objects over the
    // same store, which the setter test relies on.
    std::optional<Settings> settingsNow()
    {
        if (!waitForTask(m_store->load()))
            return std::nullopt;
        return Settings(*m_store);
    }
    // Gives access by key, beneath the typed getters. The pointer is borrowed: m_store keeps
    // ownership, so a test has to ask again after restart().
    std::optional<PreferencesStore *> loadedStore()
    {
        if (!waitForTask(m_store->load()))
            return std::nullopt;
        return m_store.get();
    }

    QString m_configHome;
    // Shared with every PreferencesStore built in the tests, so the secrets outlive a restart. The
    // tests also use it directly, to preset a secret, to make the store refuse, or to look at what
    // was written.
    std::shared_ptr<MemoryCredentialStore> m_credentials;
    // Replaced by restart() and by tests that need another credential layer or a fresh read of the
    // file.
    std::unique_ptr<PreferencesStore> m_store;

private slots:
    // Qt Test calls this once before everything else and skips the test functions if it fails, so
    // init() does not get to delete a file outside the temporary directory. The added slash keeps
    // a sibling from matching: "/tmp/ab/x" does not start with "/tmp/a/".
    void initTestCase()
    {
        // Everything below writes the preferences file: make sure it is the throwaway one.
        QVERIFY2(preferencesFile().startsWith(m_configHome + QLatin1Char('/')), qPrintable(preferencesFile()));
    }

    // Runs before each test function and again before each data row, so no row sees what another
    // one stored.
    void init()
    {
        // failedPreferencesWriteCompletesFalse() leaves a directory at this path, and
        // QFile::remove() does not delete directories. When nothing is there, the failed removal
        // is ignored on purpose: absence is the wanted state.
        const QFileInfo file(preferencesFile());
        if (file.isDir())
            QDir(file.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(file.absoluteFilePath());
        // The credential store comes first because the preferences store receives it on
        // construction. Nothing is loaded yet, which leaves a test free to write the file or
        // switch the credential store off beforehand.
        m_credentials = std::make_shared<MemoryCredentialStore>();
        m_store = std::make_unique<PreferencesStore>(m_credentials);
    }

    // Drops the last store while the test run is still going on, not later with the test object.
    void cleanupTestCase() { m_store.reset(); }

    void freshStoreGivesDefaults()
    {
        // Two callers while the store is still loading both wait for the one load.
        auto first = m_store->load();
        // Both calls are made before either is awaited. Waiting for the first in between would let
        // the second find a loaded store and miss the case under test.
        auto second = m_store->load();
        // QCoro tasks can be moved but not copied, hence the std::move.
        const auto a = waitForTask(std::move(first));
        const auto b = waitForTask(std::move(second));
        QVERIFY(a && b);
        QVERIFY(m_store->isLoaded());

        // This loads once more, now on a store that has already finished loading, and must succeed
        // as well.
        const auto settings = settingsNow();
        QVERIFY(settings);
        QCOMPARE(settings->minerPassword(), QStringLiteral("tegul"));
        QCOMPARE(settings->scanIntervalFirst(), QHostAddress(QStringLiteral("192.168.1.2")));
        QCOMPARE(settings->scanIntervalLast(), QHostAddress(QStringLiteral("192.168.1.254")));
        QCOMPARE(settings->selfRefreshInterval(), 30s);
        QCOMPARE(settings->softwareVersion(), QString());
        QCOMPARE(settings->keepSettings(), true);
        QCOMPARE(settings->maxParallelUpdates(), 2);
        QCOMPARE(settings->apiKey(), QString());
        QCOMPARE(settings->monitoringServer(), QStringLiteral("eu"));
        // Loading and reading defaults must not write them out: after three loads there is still
        // no file.
        QVERIFY(!QFile::exists(preferencesFile()));
    }

    // The columns are the key, the bytes after its equals sign and the text the getter must give.
    // Rows with an unusable value expect the same default as freshStoreGivesDefaults().
    void storedValueIsRead_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("read");

        QTest::newRow("first: abc") << Settings::Key::scanIntervalFirst << QByteArray("abc") << "192.168.1.2";
        QTest::newRow("last: abc") << Settings::Key::scanIntervalLast << QByteArray("abc") << "192.168.1.254";
        QTest::newRow("first: IPv4") << Settings::Key::scanIntervalFirst << QByteArray("127.0.0.5") << "127.0.0.5";
        QTest::newRow("last: IPv6") << Settings::Key::scanIntervalLast << QByteArray("fd00::1") << "fd00::1";
        // Some address parsers accept this form and read it as 127.0.0.1. Here it counts as
        // invalid, so the default is expected.
        QTest::newRow("first: short form") << Settings::Key::scanIntervalFirst << QByteArray("127.1") << "192.168.1.2";
        // "010" can mean 10 in decimal or 8 in octal, so an address with such a part is turned
        // down instead of being read one way or the other.
        QTest::newRow("first: leading zero") << Settings::Key::scanIntervalFirst << QByteArray("127.0.0.010") << "192.168.1.2";
        QTest::newRow("first: byte above 255") << Settings::Key::scanIntervalFirst << QByteArray("10.0.0.256")
                                               << "192.168.1.2";
        // A key that is present with nothing after the equals sign behaves like a bad value and
        // gives the default.
        QTest::newRow("first: empty") << Settings::Key::scanIntervalFirst << QByteArray("") << "192.168.1.2";
        QTest::newRow("refresh: -5") << Settings::Key::selfRefreshInterval << QByteArray("-5") << "30";
        // Zero is the lowest accepted interval: -5 falls back to 30, while 0 is returned as it is.
        QTest::newRow("refresh: 0") << Settings::Key::selfRefreshInterval << QByteArray("0") << "0";
        QTest::newRow("refresh: 90") << Settings::Key::selfRefreshInterval << QByteArray("90") << "90";
        QTest::newRow("refresh: text") << Settings::Key::selfRefreshInterval << QByteArray("soon") << "30";
        // The limit follows the same rule as the interval: -1 gives the default 2, and 0 stays 0.
        QTest::newRow("parallel: -1") << Settings::Key::maxParallelUpdates << QByteArray("-1") << "2";
        QTest::newRow("parallel: 0") << Settings::Key::maxParallelUpdates << QByteArray("0") << "0";
        QTest::newRow("parallel: 7") << Settings::Key::maxParallelUpdates << QByteArray("7") << "7";
        QTest::newRow("keep: false") << Settings::Key::keepSettings << QByteArray("false") << "false";
        // A text that is neither true nor false gives the default, which is true. A conversion
        // that treats unknown words as false would fail this row.
        QTest::newRow("keep: not a boolean") << Settings::Key::keepSettings << QByteArray("maybe") << "true";
        QTest::newRow("version") << Settings::Key::softwareVersion << QByteArray("2024.05.1") << "2024.05.1";
        QTest::newRow("region") << Settings::Key::monitoringServer << QByteArray("us") << "us";
    }
    void storedValueIsRead()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, stored);
        QFETCH(QString, read);
        // The file has to be complete before settingsNow(), since the load inside it reads the
        // file.
        writePreferencesFile(key.toUtf8() + '=' + stored + '\n');
        const auto settings = settingsNow();
        QVERIFY(settings);
        QCOMPARE(readAsText(*settings, key), read);
    }

    void settersPersistAndAreSeenAtOnce()
    {
        // Two separate objects over one store: values written through the first must be visible
        // through the second.
        auto writer = settingsNow();
        auto reader = settingsNow();
        QVERIFY(writer && reader);

        // Nothing is awaited yet: every other Settings object sees the new values already.
        std::vector<QCoro::Task<bool>> writes;
        // A QCoro task starts running when it is called, so a setter can change the value in
        // memory before its first suspension. The nine tasks are kept so that the writes overlap
        // and each result can be checked later.
        writes.push_back(writer->setMinerPassword(QStringLiteral("pw-7f3a")));
        writes.push_back(writer->setScanIntervalFirst(QHostAddress(QStringLiteral("127.0.0.2"))));
        writes.push_back(writer->setScanIntervalLast(QHostAddress(QStringLiteral("127.0.0.9"))));
        // One value in three forms: 2min here, 120s from the getter, "120" in the file.
        writes.push_back(writer->setSelfRefreshInterval(2min));
        writes.push_back(writer->setSoftwareVersion(QStringLiteral("2024.05.1")));
        writes.push_back(writer->setKeepSettings(false));
        writes.push_back(writer->setMaxParallelUpdates(5));
        writes.push_back(writer->setApiKey(QStringLiteral("key-91c2")));
        writes.push_back(writer->setMonitoringServer(QStringLiteral("us")));

        QCOMPARE(reader->minerPassword(), QStringLiteral("pw-7f3a"));
        QCOMPARE(reader->scanIntervalFirst(), QHostAddress(QStringLiteral("127.0.0.2")));
        QCOMPARE(reader->scanIntervalLast(), QHostAddress(QStringLiteral("127.0.0.9")));
        QCOMPARE(reader->selfRefreshInterval(), 120s);
        QCOMPARE(reader->softwareVersion(), QStringLiteral("2024.05.1"));
        QCOMPARE(reader->keepSettings(), false);
        QCOMPARE(reader->maxParallelUpdates(), 5);
        QCOMPARE(reader->apiKey(), QStringLiteral("key-91c2"));
        QCOMPARE(reader->monitoringServer(), QStringLiteral("us"));

        // Every overlapping write has to report success; only after this loop may the file be
        // inspected.
        for (auto &write : writes)
            AWAIT_COMPARE(std::move(write), true);

        // The file holds the plain settings in their stored form and no secret.
        QSettings file(preferencesFile(), QSettings::IniFormat);
        // A separate QSettings object reads the file, so these checks see what reached the disk
        // and not what the store holds in memory.
        QCOMPARE(file.value(Settings::Key::scanIntervalFirst).toString(), QStringLiteral("127.0.0.2"));
        QCOMPARE(file.value(Settings::Key::scanIntervalLast).toString(), QStringLiteral("127.0.0.9"));
        QCOMPARE(file.value(Settings::Key::selfRefreshInterval).toString(), QStringLiteral("120"));
        QCOMPARE(file.value(Settings::Key::softwareVersion).toString(), QStringLiteral("2024.05.1"));
        QCOMPARE(file.value(Settings::Key::keepSettings).toString(), QStringLiteral("false"));
        QCOMPARE(file.value(Settings::Key::maxParallelUpdates).toString(), QStringLiteral("5"));
        QCOMPARE(file.value(Settings::Key::monitoringServer).toString(), QStringLiteral("us"));
        // Two checks per secret: the key must be absent, and the text search below also finds the
        // value if it ended up under another key.
        QVERIFY(!file.contains(Settings::Key::minerPassword));
        QVERIFY(!file.contains(Settings::Key::apiKey));
        const QByteArray text = preferencesFileText();
        QVERIFY(!text.contains("pw-7f3a"));
        QVERIFY(!text.contains("key-91c2"));
        // The secrets must have gone somewhere: peek() looks into the credential store without
        // going through the preferences store.
        QCOMPARE(m_credentials->peek(Settings::Key::minerPassword), std::optional<QString>(QStringLiteral("pw-7f3a")));
        QCOMPARE(m_credentials->peek(Settings::Key::apiKey), std::optional<QString>(QStringLiteral("key-91c2")));

        // The next start reads back every value, the secrets from the credential store.
        const QStringList keys{Settings::Key::minerPassword,       Settings::Key::scanIntervalFirst,
                               Settings::Key::scanIntervalLast,    Settings::Key::selfRefreshInterval,
                               Settings::Key::softwareVersion,     Settings::Key::keepSettings,
                               Settings::Key::maxParallelUpdates,  Settings::Key::apiKey,
                               Settings::Key::monitoringServer};
        // Taken while the first store is alive, so the list holds what this run served.
        QStringList before;
        for (const QString &key : keys)
            before << readAsText(*reader, key);
        // Both objects were built on the store that restart() is about to destroy, so they go
        // first.
        writer.reset();
        reader.reset();
        const auto next = restart();
        QVERIFY(next);
        QStringList after;
        for (const QString &key : keys)
            after << readAsText(*next, key);
        QCOMPARE(after, before);
    }

    // The setter takes a duration that may carry fractions, while the file holds whole seconds;
    // these rows fix how one becomes the other.
    void refreshIntervalStoredAsWholeSeconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("stored");
        QTest::newRow("two minutes") << 120.0 << "120";
        // The fraction is cut off: 90.9 becomes "90", where rounding would give "91".
        QTest::newRow("90.9 s truncated") << 90.9 << "90";
        // 0.999 is cut to "0", which is a valid stored interval, so it reads back as 0 and not as
        // the default 30.
        QTest::newRow("below a second") << 0.999 << "0";
    }
    void refreshIntervalStoredAsWholeSeconds()
    {
        QFETCH(double, seconds);
        QFETCH(QString, stored);
        const auto settings = settingsNow();
        QVERIFY(settings);
        AWAIT_COMPARE(settings->setSelfRefreshInterval(std::chrono::duration<double>(seconds)), true);
        QCOMPARE(QSettings(preferencesFile(), QSettings::IniFormat).value(Settings::Key::selfRefreshInterval).toString(),
                 stored);
        // The getter must agree with the file within the same run: after setting 90.9 it answers
        // 90 and keeps no fraction in memory.
        QCOMPARE(settings->selfRefreshInterval().count(), stored.toLongLong());
    }

    void storeByKeyKeepsTextsAndRoutesSecrets()
    {
        auto store = loadedStore();
        QVERIFY(store);
        // Texts with the characters INI treats specially come back as they were written.
        const QString miners = QStringLiteral("[\"127.0.0.20\",\"127.0.0.31\"]");
        // Unquoted, this text would lose its outer spaces, be split at the comma and be cut at the
        // semicolon, which starts a comment in an INI file.
        const QString spaced = QStringLiteral("  a, b ; c  ");
        AWAIT_COMPARE((*store)->setString(QStringLiteral("monitored_miners"), miners), true);
        AWAIT_COMPARE((*store)->setString(QStringLiteral("language"), spaced), true);
        // A secret written by key goes to the credential store, not to the file.
        AWAIT_COMPARE((*store)->setString(Settings::Key::minerPassword, QStringLiteral("pw-by-key")), true);
        QVERIFY(!preferencesFileText().contains("pw-by-key"));
        QCOMPARE(m_credentials->peek(Settings::Key::minerPassword), std::optional<QString>(QStringLiteral("pw-by-key")));
        // Secrets hold text only; anything else is refused and changes nothing.
        AWAIT_COMPARE((*store)->setInt(Settings::Key::apiKey, 5), false);
        // The refused number must not leave an entry behind in memory either.
        QVERIFY(!(*store)->contains(Settings::Key::apiKey));

        const auto next = restart();
        QVERIFY(next);
        // The earlier pointer belonged to the store that restart() destroyed, so it is fetched
        // again from the new one.
        store = loadedStore();
        QVERIFY(store);
        QCOMPARE((*store)->getString(QStringLiteral("monitored_miners")), std::optional<QString>(miners));
        QCOMPARE((*store)->getString(QStringLiteral("language")), std::optional<QString>(spaced));
        QCOMPARE((*store)->getString(Settings::Key::minerPassword), std::optional<QString>(QStringLiteral("pw-by-key")));

        // Removal reaches the credential store too, and the default comes back.
        AWAIT_COMPARE((*store)->remove(Settings::Key::minerPassword), true);
        AWAIT_COMPARE((*store)->remove(QStringLiteral("language")), true);
        // The Settings object was made before the removal and shows the default at once, so it
        // follows the store's current state.
        QCOMPARE(next->minerPassword(), QStringLiteral("tegul"));
        QCOMPARE(m_credentials->peek(Settings::Key::minerPassword), std::nullopt);
        // An ordinary preference disappears from the file itself; it is not left there with an
        // empty value.
        QVERIFY(!QSettings(preferencesFile(), QSettings::IniFormat).contains(QStringLiteral("language")));
    }

    void clearTextSecretsMoveToCredentialStore()
    {
        // An earlier version kept both secrets in the file; the credential store holds an
        // older api_key that the file's copy supersedes.
        m_credentials->preset(Settings::Key::apiKey, QStringLiteral("key-older"));
        // Both the preset secret and the file must be in place before the first load, because that
        // load performs the move.
        writePreferencesFile("miner_password=pw-from-file\napi_key=key-from-file\nmonitoring_server=us\n");

        const auto settings = settingsNow();
        QVERIFY(settings);
        // No setter has been called: loading alone moved both secrets. For api_key the credential
        // store went from "key-older" to "key-from-file".
        QCOMPARE(settings->minerPassword(), QStringLiteral("pw-from-file"));
        QCOMPARE(settings->apiKey(), QStringLiteral("key-from-file"));
        QCOMPARE(m_credentials->peek(Settings::Key::minerPassword), std::optional<QString>(QStringLiteral("pw-from-file")));
        QCOMPARE(m_credentials->peek(Settings::Key::apiKey), std::optional<QString>(QStringLiteral("key-from-file")));
        const QByteArray text = preferencesFileText();
        QVERIFY(!text.contains("pw-from-file"));
        QVERIFY(!text.contains("key-from-file"));
        // Taking the secrets out rewrites the file, and the other preferences in it have to
        // survive that.
        QVERIFY(text.contains("monitoring_server=us"));
        QCOMPARE(settings->monitoringServer(), QStringLiteral("us"));
    }

    // A credential systemd handed over outranks a clear copy left in the preferences file:
    // the copy still moves to the credential store and out of the file.
    void credentialOutranksAClearCopy()
    {
        QTemporaryDir credentials;
        QFile file(credentials.filePath(CredentialsDirectory::minerPasswordName));
        // The file ends with a newline, while the getter is expected to give "pw-from-systemd"
        // without it.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("pw-from-systemd\n") > 0);
        // Closing flushes the buffered bytes, so the load finds the whole credential.
        file.close();
        writePreferencesFile("miner_password=pw-from-file\napi_key=key-from-file\n");
        // Replaces the store from init() before anything is loaded. The directory is layered over
        // the same m_credentials, so the test can still see what lands in the lower store.
        m_store = std::make_unique<PreferencesStore>(
            std::make_shared<CredentialsDirectoryStore>(CredentialsDirectory(credentials.path()), m_credentials));
        const auto settings = settingsNow();
        QVERIFY(settings);
        QCOMPARE(settings->minerPassword(), QStringLiteral("pw-from-systemd"));
        // The directory has no entry for this secret, so the value moved out of the file is the
        // one served.
        QCOMPARE(settings->apiKey(), QStringLiteral("key-from-file"));
        QVERIFY(!preferencesFileText().contains("pw-from-file"));
        // The lower store receives the file's copy, not the value from systemd, which is served
        // from its directory without being copied here.
        QCOMPARE(m_credentials->peek(Settings::Key::minerPassword), std::optional<QString>(QStringLiteral("pw-from-file")));
    }

    // A secret moved out of the preferences file is the text its line holds: QSettings
    // would read an unquoted comma as a list separator ("a,b" as "a, b"). Quoting and
    // escapes are read as QSettings writes them, so a value an earlier version stored
    // through QSettings comes back unchanged.
    void clearTextSecretReadAsWritten_data()
    {
        QTest::addColumn<QByteArray>("line"); // after "miner_password="; empty: written through QSettings
        QTest::addColumn<QString>("expected");
        // The credential store refuses at the first start, another preference is saved
        // (QSettings writes the whole file again), and the move happens at the next start.
        QTest::addColumn<bool>("movedLater");
        QTest::newRow("comma") << QByteArray("a,b") << QStringLiteral("a,b") << false;
        // Same bytes as the row above, but QSettings rewrites the file before the move. The comma
        // must survive that rewrite too.
        QTest::newRow("comma, moved at a later start") << QByteArray("a,b") << QStringLiteral("a,b") << true;
        QTest::newRow("commas and spaces") << QByteArray("a, b ,c") << QStringLiteral("a, b ,c") << false;
        QTest::newRow("commas and spaces, moved later") << QByteArray("a, b ,c") << QStringLiteral("a, b ,c") << true;
        // The quotes belong to the INI syntax, so they are not part of the secret.
        QTest::newRow("quoted comma") << QByteArray("\"a,b\"") << QStringLiteral("a,b") << false;
        // On disk the line is "x\"y\\z" including the outer quotes. Each backslash pair or escaped
        // quote stands for one character, which gives x"y\z.
        QTest::newRow("escaped quote and backslash") << QByteArray("\"x\\\"y\\\\z\"") << QStringLiteral("x\"y\\z") << false;
        QTest::newRow("plain backslash pair") << QByteArray("p\\\\q") << QStringLiteral("p\\q") << false;
        // QSettings uses a leading @ to mark encoded types such as @ByteArray(...), and doubles it
        // when a plain text begins with one. One @ is therefore removed on reading.
        QTest::newRow("leading @ as QSettings writes it") << QByteArray("@@at") << QStringLiteral("@at") << false;
        QTest::newRow("through QSettings: comma, quote, backslash, spaces")
            << QByteArray() << QStringLiteral(" a,\"b\\c; d ") << false;
        QTest::newRow("through QSettings: control character and non-ASCII")
            << QByteArray() << QStringLiteral("t\tab\x01\u00e9,\u4e2d") << true;
    }
    void clearTextSecretReadAsWritten()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        QFETCH(bool, movedLater);
        // An empty line selects the other route: QSettings writes the value with its own quoting
        // and escapes, so the test does not have to repeat those rules.
        if (line.isEmpty()) {
            QSettings file(preferencesFile(), QSettings::IniFormat);
            file.setValue(Settings::Key::minerPassword, expected);
            file.setValue(Settings::Key::apiKey, expected);
            // Writes the file now, so that the status below covers the write and the load finds
            // the result.
            file.sync();
            QCOMPARE(file.status(), QSettings::NoError);
        } else {
            writePreferencesFile("miner_password=" + line + "\napi_key=" + line + "\n");
        }
        if (movedLater) {
            // The refusal must be set before the load, or the secret would move at the first
            // start.
            m_credentials->setAvailable(false);
            const auto first = settingsNow();
            QVERIFY(first);
            QCOMPARE(first->minerPassword(), expected);
            // Saving an unrelated preference makes the file be written again while the clear copy
            // is still in it. That rewrite is where a secret with commas could change.
            AWAIT_COMPARE(first->setMonitoringServer(QStringLiteral("us")), true);
            m_credentials->setAvailable(true);
            // The load inside restart() performs the delayed move, now that the credential store
            // answers again.
            QVERIFY(restart());
        }
        const auto settings = settingsNow();
        QVERIFY(settings);
        QCOMPARE(settings->minerPassword(), expected);
        QCOMPARE(settings->apiKey(), expected);
        QCOMPARE(m_credentials->peek(Settings::Key::minerPassword), std::optional<QString>(expected));
        QCOMPARE(m_credentials->peek(Settings::Key::apiKey), std::optional<QString>(expected));
        // The key itself must be gone, so an entry left with an empty value would fail here as
        // well.
        QVERIFY(!preferencesFileText().contains("miner_password"));
    }

    // The credential store could not be read at start: the secret is unknown (the getters
    // give the defaults, as before), and only a write makes it known again.
    void unreadableSecretIsUnknown()
    {
        m_credentials->preset(Settings::Key::minerPassword, QStringLiteral("real-pw"));
        // Switched off after the preset and before the load, so a real secret exists that the load
        // cannot reach.
        m_credentials->setAvailable(false);
        const auto store = loadedStore();
        QVERIFY(store);
        const Settings settings(**store);
        QVERIFY((*store)->isSecretUnknown(Settings::Key::minerPassword));
        // Nothing was stored under this key, yet it counts as unknown too: a store that does not
        // answer cannot tell a missing secret from an unread one.
        QVERIFY((*store)->isSecretUnknown(Settings::Key::apiKey));
        QCOMPARE(settings.minerPassword(), QStringLiteral("tegul"));
        QCOMPARE(settings.apiKey(), QString());

        m_credentials->setAvailable(true);
        AWAIT_COMPARE(settings.setApiKey(QStringLiteral("key-new")), true);
        QVERIFY(!(*store)->isSecretUnknown(Settings::Key::apiKey));
        // Writing one secret says nothing about the other. The credential store is back, but the
        // password stays unknown until the next start reads it.
        QVERIFY((*store)->isSecretUnknown(Settings::Key::minerPassword));
        // The default served in the meantime must not have been written over the real password.
        QCOMPARE(m_credentials->peek(Settings::Key::minerPassword), std::optional<QString>(QStringLiteral("real-pw")));

        // A store that answers at the next start makes both known.
        const auto next = restart();
        QVERIFY(next);
        // Asks m_store directly, because the local pointer still refers to the store that
        // restart() replaced.
        QVERIFY(!m_store->isSecretUnknown(Settings::Key::minerPassword));
        QCOMPARE(next->minerPassword(), QStringLiteral("real-pw"));
    }

    void clearTextSecretKeptWhileCredentialStoreRefuses()
    {
        m_credentials->setAvailable(false);
        writePreferencesFile("miner_password=pw-from-file\n");

        auto settings = settingsNow();
        QVERIFY(settings);
        // Served from the file, and not lost.
        QCOMPARE(settings->minerPassword(), QStringLiteral("pw-from-file"));
        // The file is the only place that holds the secret at this point, so removing it before a
        // successful move would lose it.
        QVERIFY(preferencesFileText().contains("miner_password=pw-from-file"));

        // A new secret cannot be saved: the setter says so and the file keeps only the old copy.
        AWAIT_COMPARE(settings->setMinerPassword(QStringLiteral("pw-new-1")), false);
        QVERIFY(!preferencesFileText().contains("pw-new-1"));
        QVERIFY(preferencesFileText().contains("miner_password=pw-from-file"));

        // Once the credential store is back, a saved secret replaces the stale copy for good.
        m_credentials->setAvailable(true);
        AWAIT_COMPARE(settings->setMinerPassword(QStringLiteral("pw-new-2")), true);
        // The stale copy has to go together with the save. The file's copy wins over the
        // credential store on load, so if it stayed, the next start would put "pw-from-file" back
        // over "pw-new-2".
        QVERIFY(!preferencesFileText().contains("pw-from-file"));
        settings = restart();
        QVERIFY(settings);
        QCOMPARE(settings->minerPassword(), QStringLiteral("pw-new-2"));
    }

    void clearTextSecretMovesAtALaterStart()
    {
        m_credentials->setAvailable(false);
        writePreferencesFile("api_key=key-from-file\n");
        // A start with the credential store off still completes its load and leaves the copy where
        // it is.
        QVERIFY(restart());
        QVERIFY(preferencesFileText().contains("key-from-file"));

        m_credentials->setAvailable(true);
        // No setter is involved: the next load with a working credential store makes up for the
        // move by itself.
        const auto settings = restart();
        QVERIFY(settings);
        QCOMPARE(settings->apiKey(), QStringLiteral("key-from-file"));
        QCOMPARE(m_credentials->peek(Settings::Key::apiKey), std::optional<QString>(QStringLiteral("key-from-file")));
        QVERIFY(!preferencesFileText().contains("key-from-file"));
    }

    void unavailableCredentialStoreWritesNoClearText()
    {
        m_credentials->setAvailable(false);
        const auto settings = settingsNow();
        QVERIFY(settings);
        QCOMPARE(settings->minerPassword(), QStringLiteral("tegul"));

        AWAIT_COMPARE(settings->setMinerPassword(QStringLiteral("pw-4d1e")), false);
        AWAIT_COMPARE(settings->setApiKey(QStringLiteral("key-0b77")), false);
        // The two failed secrets do not block ordinary preferences: this write succeeds and
        // creates the file that the checks below read.
        AWAIT_COMPARE(settings->setMonitoringServer(QStringLiteral("us")), true);

        const QByteArray text = preferencesFileText();
        QVERIFY(text.contains("monitoring_server=us"));
        QVERIFY(!text.contains("pw-4d1e"));
        QVERIFY(!text.contains("key-0b77"));
        // The key names are searched for as well, so not even an empty entry may remain for a
        // refused secret.
        QVERIFY(!text.contains("miner_password"));
        QVERIFY(!text.contains("api_key"));
        QCOMPARE(m_credentials->writeCount(), 0);
    }

    // RFC 6901 evaluation against hostile pointers: what each finds ("<none>" for nothing),
    // never an exception.
    void jsonPointerEvaluation_data()
    {
        // The expected column is the compact JSON of the value found, so a number reads as "20"
        // and a whole object as its full text.
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QString>("found");
        // An empty pointer names the whole document. The members are expected in the order of the
        // input, so an object type that sorts its keys would fail: it would move the empty name to
        // the front.
        QTest::newRow("whole answer") << "" << "{\"a\":{\"b\":[10,20,{\"c\":true}]},\"a/b\":1,\"m~n\":2,\"\":3,\"x\":\"text\"}";
        // Read step by step: member a, its member b, the third element of that list, then member
        // c, which is true.
        QTest::newRow("nested member") << "/a/b/2/c" << "true";
        QTest::newRow("array index") << "/a/b/1" << "20";
        // ~1 stands for a slash inside a name, so this finds the member "a/b" with value 1 and
        // does not descend into a.
        QTest::newRow("escape ~1") << "/a~1b" << "1";
        QTest::newRow("escape ~0") << "/m~0n" << "2";
        // A single slash is one step with an empty name, and the document has such a member with
        // value 3. It is not the whole document, which the empty pointer names.
        QTest::newRow("empty member name") << "/" << "3";
        QTest::newRow("missing member") << "/a/z" << "<none>";
        // In RFC 6901 the dash names the place after the last element, where there is nothing to
        // read.
        QTest::newRow("dash, past the end") << "/a/b/-" << "<none>";
        // Array indexes have one spelling only; "01" must not be taken for 1, which would find 20.
        QTest::newRow("leading zero") << "/a/b/01" << "<none>";
        QTest::newRow("index past the end") << "/a/b/3" << "<none>";
        // The number does not fit in 64 bits, so a conversion that wraps or saturates could point
        // at a real element.
        QTest::newRow("huge index") << "/a/b/99999999999999999999999999" << "<none>";
        QTest::newRow("negative index") << "/a/b/-1" << "<none>";
        QTest::newRow("index with a sign") << "/a/b/+1" << "<none>";
        QTest::newRow("into a number") << "/a/b/0/0" << "<none>";
        QTest::newRow("into a text") << "/x/0" << "<none>";
        QTest::newRow("no leading slash") << "a" << "<none>";
        QTest::newRow("bad escape ~2") << "/m~2n" << "<none>";
        QTest::newRow("lone ~ at the end") << "/m~" << "<none>";
        // Evaluation finds nothing at "zz" already, but the syntax check further down must still
        // reject the escape that follows.
        QTest::newRow("bad escape after a missing member") << "/zz/~x" << "<none>";
    }
    void jsonPointerEvaluation()
    {
        QFETCH(QString, pointer);
        QFETCH(QString, found);
        const Json root = Json::parse("{\"a\":{\"b\":[10,20,{\"c\":true}]},\"a/b\":1,\"m~n\":2,\"\":3,\"x\":\"text\"}");
        const std::string text = pointer.toStdString();
        const Json *value = evaluateJsonPointer(root, text);
        QCOMPARE(value ? QString::fromUtf8(toCompactJson(*value)) : QStringLiteral("<none>"), found);
        // Works out the expected verdict with rules that cover just the pointers in this table, so
        // a new row with another bad escape needs a rule here. Being well formed is separate from
        // finding something: "/a/b/01" passes the syntax check and still finds nothing.
        const bool wellFormed = !pointer.contains(QStringLiteral("~2")) && !pointer.endsWith(QLatin1Char('~'))
            && !pointer.contains(QStringLiteral("~x")) && (pointer.isEmpty() || pointer.startsWith(QLatin1Char('/')));
        QCOMPARE(isJsonPointer(text), wellFormed);
    }

    // A field's cell and metric: text escaped, structures compact and cut, secrets hidden.
    void minerFieldValues()
    {
        // The list "big" has 200 zeros, so its compact text is 401 characters long (200 digits,
        // 199 commas, 2 brackets), enough to be cut. The host holds an escape character, and
        // "pass" occurs both nested as text and at the top as a number.
        const Json answer = Json::parse("{\"host\":\"rig\\u001b[2J\",\"rate\":104.5,\"big\":[" + QByteArray("0,").repeated(199).toStdString() + "0],\"pools\":[{\"url\":\"u\",\"pass\":\"hunter2\"}],\"pass\":7,\"flag\":false}");
        const auto field = [](const char *pointer) { return MinerField{QStringLiteral("f"), QString::fromLatin1(pointer), {}}; };
        // The empty braces pick the first source, whose answer is the second argument of
        // minerFieldValue(). The third argument stays an empty object.
        const auto cell = [&](const char *pointer) {
            const MinerField f = field(pointer);
            // A pointer that finds nothing gives no cell at all, which is turned into a visible
            // marker for the comparison.
            return minerFieldCellText(f, minerFieldValue(f, answer, Json::object())).value_or(QStringLiteral("<none>"));
        };
        // The escape character becomes four visible characters, so a terminal that shows the cell
        // does not act on it.
        QCOMPARE(cell("/host"), QStringLiteral("rig\\x1b[2J"));
        QCOMPARE(cell("/rate"), QStringLiteral("104.5"));
        QCOMPARE(cell("/flag"), QStringLiteral("false"));
        QCOMPARE(cell("/nothing"), QStringLiteral("<none>"));
        // The limit counts the characters kept; the ellipsis checked in the next line is added on
        // top of them.
        QCOMPARE(cell("/big").size(), kMaxMinerFieldCell + 1);
        QVERIFY(cell("/big").endsWith(QChar(0x2026)));
        QCOMPARE(cell("/pools"), QStringLiteral("[{\"url\":\"u\",\"pass\":\"********\"}]"));
        // Hiding depends on the name of the member reached, so pointing straight at the nested
        // password hides it just as showing the whole list does.
        QCOMPARE(cell("/pools/0/pass"), QStringLiteral("********"));
        QCOMPARE(cell("/pass"), QStringLiteral("********"));
        // Only finite numbers, never a secret member's.
        QCOMPARE(minerFieldNumber(field("/rate"), minerFieldValue(field("/rate"), answer, {})), std::optional<double>(104.5));
        // This member is the number 7, so without the rule for secret names it would come out as a
        // metric.
        QCOMPARE(minerFieldNumber(field("/pass"), minerFieldValue(field("/pass"), answer, {})), std::nullopt);
        QCOMPARE(minerFieldNumber(field("/host"), minerFieldValue(field("/host"), answer, {})), std::nullopt);
        // A boolean is not turned into 0 or 1.
        QCOMPARE(minerFieldNumber(field("/flag"), minerFieldValue(field("/flag"), answer, {})), std::nullopt);
        // The source chooses the answer.
        const MinerField summary{QStringLiteral("s"), QStringLiteral("/rate"), MinerField::Source::summary};
        // "/rate" exists in the first answer but not in the empty summary, so nothing may be
        // found.
        QVERIFY(!minerFieldValue(summary, answer, Json::object()));
    }

    void minerFieldsBounds_data()
    {
        QTest::addColumn<QList<MinerField>>("fields");
        QTest::addColumn<bool>("kept");
        const auto one = [](const QString &label, const QString &pointer) {
            return QList<MinerField>{MinerField{label, pointer, MinerField::Source::summary}};
        };
        QTest::newRow("none") << QList<MinerField>{} << true;
        QTest::newRow("one") << one(QStringLiteral("Rate"), QStringLiteral("/miner/average_hashrate")) << true;
        // Both parts sit exactly on their limits: the slash plus one character fewer than the
        // limit makes the longest pointer allowed.
        QTest::newRow("longest label and pointer")
            << one(QString(kMaxMinerFieldLabel, QLatin1Char('l')), QLatin1Char('/') + QString(kMaxMinerFieldPointer - 1, QLatin1Char('p'))) << true;
        QTest::newRow("label too long") << one(QString(kMaxMinerFieldLabel + 1, QLatin1Char('l')), QStringLiteral("/a")) << false;
        // The label is a single space, so a label made of blanks counts as empty.
        QTest::newRow("empty label") << one(QStringLiteral(" "), QStringLiteral("/a")) << false;
        QTest::newRow("control character in label") << one(QStringLiteral("a\nb"), QStringLiteral("/a")) << false;
        // U+202E reverses the display direction of the text after it, so a label could look
        // different from what it holds.
        QTest::newRow("bidi control in label") << one(QStringLiteral("a\u202eb"), QStringLiteral("/a")) << false;
        // One character over the limit, since the slash comes on top of a full count.
        QTest::newRow("pointer too long") << one(QStringLiteral("L"), QLatin1Char('/') + QString(kMaxMinerFieldPointer, QLatin1Char('p'))) << false;
        QTest::newRow("not a pointer") << one(QStringLiteral("L"), QStringLiteral("miner")) << false;
        QTest::newRow("bad escape") << one(QStringLiteral("L"), QStringLiteral("/a~")) << false;
        QList<MinerField> many;
        // The <= makes one entry more than allowed. Each label is its own number, so the count is
        // the only thing wrong, and mid(1) below drops one entry to land exactly on the limit.
        for (int i = 0; i <= kMaxMinerFields; ++i)
            many.append(MinerField{QString::number(i), QStringLiteral("/a"), {}});
        QTest::newRow("too many") << many << false;
        QTest::newRow("as many as allowed") << many.mid(1) << true;
        // The pointers differ, so it is the repeated label alone that gets the list refused.
        QTest::newRow("same label twice") << (one(QStringLiteral("L"), QStringLiteral("/a")) + one(QStringLiteral("L"), QStringLiteral("/b"))) << false;
    }
    void minerFieldsBounds()
    {
        QFETCH(QList<MinerField>, fields);
        QFETCH(bool, kept);
        const auto settings = settingsNow();
        QVERIFY(settings);
        AWAIT_COMPARE(settings->setMinerFields(fields), kept);
        // The list is accepted or refused as a whole: one bad entry leaves no fields, not a
        // shortened list.
        QCOMPARE(settings->minerFields(), kept ? fields : QList<MinerField>{});
        // Read back from the stored text by a fresh store.
        m_store = std::make_unique<PreferencesStore>(m_credentials);
        const auto reread = settingsNow();
        QVERIFY(reread);
        QCOMPARE(reread->minerFields(), kept ? fields : QList<MinerField>{});
    }

    // A stored value edited by hand that is not a usable list gives no fields and says why,
    // without quoting it.
    void badStoredMinerFields_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not JSON") << "[{\"label\":";
        QTest::newRow("not a list") << "{\"label\":\"a\"}";
        QTest::newRow("entry not an object") << "[1]";
        QTest::newRow("unknown source") << "[{\"label\":\"a\",\"pointer\":\"/a\",\"source\":\"logs\"}]";
        QTest::newRow("pointer not text") << "[{\"label\":\"a\",\"pointer\":5,\"source\":\"info\"}]";
        QTest::newRow("bad pointer") << "[{\"label\":\"secret-ish\",\"pointer\":\"a\",\"source\":\"info\"}]";
        // The brackets are balanced, so the depth is the difficulty: a recursive parser without a
        // limit could exhaust the stack on 10000 levels.
        QTest::newRow("deep") << QString(10000, QLatin1Char('[')) + QString(10000, QLatin1Char(']'));
    }
    void badStoredMinerFields()
    {
        QFETCH(QString, stored);
        const auto settings = settingsNow();
        QVERIFY(settings);
        // Writing by key goes around the checks of setMinerFields(), so the bad text reaches the
        // getter as a hand edit would.
        AWAIT_COMPARE(m_store->setString(Settings::Key::minerFields, stored), true);
        QString problem;
        QCOMPARE(settings->minerFields(&problem), QList<MinerField>{});
        QVERIFY(!problem.isEmpty());
        // One row uses this word as its label, so a message that quotes the stored value is caught
        // here.
        QVERIFY(!problem.contains(QStringLiteral("secret-ish")));
        // The message must stay on one line even though it describes foreign text.
        QVERIFY(!problem.contains(QLatin1Char('\n')));
    }

    void failedPreferencesWriteCompletesFalse()
    {
        // A directory where the preferences file belongs: nothing can be written.
        QVERIFY(QDir().mkpath(preferencesFile()));
        // Loading must still complete with a directory in the file's place; only the write is
        // expected to fail.
        const auto settings = settingsNow();
        QVERIFY(settings);
        AWAIT_COMPARE(settings->setMaxParallelUpdates(4), false);
        // The value still holds for this run.
        QCOMPARE(settings->maxParallelUpdates(), 4);
        AWAIT_COMPARE(settings->setScanIntervalFirst(QHostAddress()), false);
    }
};

int main(int argc, char **argv)
{
    // The class is passed as a type because its constructor needs the configuration directory,
    // which QTEST_MAIN could not supply.
    return testsupport::runWithTemporaryConfig<TestSettings>(argc, argv);
}

#include "test_settings.moc"
