// Runs the QtKeychain credential store for real, against gnome-keyring in a private
// D-Bus session (see run_with_keyring.sh).
#include "core/settings/keychain_credential_store.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"
#include "support/preferences_fixture.h"
#include "wait_for_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace ravikhub;
using namespace std::chrono_literals;
using ravikhub::testing::waitForTask;

// Every keychain operation is bounded by the store itself (10 s here) and by the wait.
static constexpr auto operationLimit = 10s;
// Longer than operationLimit, so an operation the store gives up on after 10 s can still come back
// as a result to compare before the wait itself ends.
static constexpr auto waitLimit = 30s;

// A macro because QVERIFY2 and QCOMPARE leave the enclosing function on failure; inside a helper
// they would end just the helper and the test would run on. For the same reason it fits only
// functions returning void.
#define AWAIT_COMPARE(task, expected)                                                              \
    do {                                                                                           \
        const auto result_ = waitForTask(task, waitLimit);                                         \
        QVERIFY2(result_.has_value(), "the task did not complete in time");                        \
        QCOMPARE(*result_, expected);                                                              \
    } while (false)

namespace {
using testsupport::preferencesFile;
using testsupport::preferencesFileText;

// What the Secret Service holds for `key`, asked through secret-tool rather than
// QtKeychain, so that the entry is seen to live in gnome-keyring itself.
QString secretToolLookup(const QString &key)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("RavikHUB"),
                QStringLiteral("user"), key});
    // Also false when the tool could not be started. The short wait after kill() lets the process
    // end before QProcess is destroyed, and the marker text equals no expected secret, so the
    // caller's comparison fails and shows why.
    if (!tool.waitForFinished(int(std::chrono::milliseconds(operationLimit).count()))) {
        tool.kill();
        tool.waitForFinished(1000);
        return QStringLiteral("<secret-tool did not answer>");
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}
} // namespace

// The slots share one keyring and run in declaration order: initTestCase() wants it empty, and
// later slots find what earlier ones stored. A new slot that leaves entries behind changes the
// starting point of those after it.
class TestKeychain : public QObject {
    Q_OBJECT
public:
    explicit TestKeychain(const QString &configHome) : m_configHome(configHome) {}

private:
    // Shared, because each PreferencesStore made by restart() gets the same backend while the
    // tests also read it directly, past the store.
    std::shared_ptr<KeychainCredentialStore> m_keychain =
        std::make_shared<KeychainCredentialStore>(QStringLiteral("RavikHUB"), operationLimit);
    QString m_configHome;

    std::unique_ptr<PreferencesStore> m_store;

    // Stands for a restart of the program: a fresh store over the same keychain has only the
    // preferences file and the keyring to load from. Gives nullopt when loading does not end
    // within waitLimit.
    std::optional<Settings> restart()
    {
        m_store = std::make_unique<PreferencesStore>(m_keychain);
        if (!waitForTask(m_store->load(), waitLimit))
            return std::nullopt;
        return Settings(*m_store);
    }

private slots:
    void initTestCase()
    {
        // Skipping in initTestCase() skips the whole class, so no slot reads or writes a keyring
        // outside the script.
        if (qEnvironmentVariable("RAVIKHUB_PRIVATE_KEYRING") != QLatin1String("1"))
            QSKIP("runs only inside run_with_keyring.sh, never against the user's own keyring");
        // The added slash keeps a sibling directory from matching: "/tmp/ab/x" starts with
        // "/tmp/a" but not with "/tmp/a/".
        QVERIFY2(preferencesFile().startsWith(m_configHome + QLatin1Char('/')), qPrintable(preferencesFile()));

        // The store answers, and holds nothing yet.
        const auto read = waitForTask(m_keychain->read(Settings::Key::minerPassword), waitLimit);
        QVERIFY(read);
        QCOMPARE(int(read->status), int(CredentialRead::Status::NotFound));
    }

    void cleanupTestCase() { m_store.reset(); }

    void secretsLiveInTheKeyring()
    {
        auto settings = restart();
        QVERIFY(settings);
        // With nothing stored the getter falls back to this default; removeDeletesTheEntry()
        // expects it again after the removal.
        QCOMPARE(settings->minerPassword(), QStringLiteral("tegul"));

        AWAIT_COMPARE(settings->setMinerPassword(QStringLiteral("pw-first-51e0")), true);
        AWAIT_COMPARE(settings->setApiKey(QStringLiteral("key-a93f")), true);
        AWAIT_COMPARE(settings->setMonitoringServer(QStringLiteral("us")), true);
        QCOMPARE(secretToolLookup(Settings::Key::minerPassword), QStringLiteral("pw-first-51e0"));

        // Overwrite, then read back through the backend and after a restart.
        AWAIT_COMPARE(settings->setMinerPassword(QStringLiteral("pw-second-77b2")), true);
        const auto read = waitForTask(m_keychain->read(Settings::Key::minerPassword), waitLimit);
        QVERIFY(read);
        QVERIFY(read->isFound());
        QCOMPARE(read->value, QStringLiteral("pw-second-77b2"));
        QCOMPARE(secretToolLookup(Settings::Key::minerPassword), QStringLiteral("pw-second-77b2"));

        settings = restart();
        QVERIFY(settings);
        QCOMPARE(settings->minerPassword(), QStringLiteral("pw-second-77b2"));
        QCOMPARE(settings->apiKey(), QStringLiteral("key-a93f"));
        QCOMPARE(settings->monitoringServer(), QStringLiteral("us"));

        const QByteArray text = preferencesFileText();
        // Shows that the file was really written, so the absence checks below cannot pass on an
        // empty file.
        QVERIFY(text.contains("monitoring_server=us"));
        QVERIFY(!text.contains("pw-first"));
        QVERIFY(!text.contains("pw-second"));
        QVERIFY(!text.contains("key-a93f"));
        QVERIFY(!text.contains("miner_password"));
        QVERIFY(!text.contains("api_key"));
    }

    void clearTextSecretMovesIntoTheKeyring()
    {
        {
            // Plants the secret in clear text. The scope closes this QSettings before restart()
            // loads the file. After secretsLiveInTheKeyring() the keyring already holds another
            // API key, so the value from the file has to replace it.
            QSettings file(preferencesFile(), QSettings::IniFormat);
            file.setValue(Settings::Key::apiKey, QStringLiteral("key-old-c4d8"));
            file.sync();
            QCOMPARE(file.status(), QSettings::NoError);
        }
        const auto settings = restart();
        QVERIFY(settings);
        QCOMPARE(settings->apiKey(), QStringLiteral("key-old-c4d8"));
        QCOMPARE(secretToolLookup(Settings::Key::apiKey), QStringLiteral("key-old-c4d8"));
        QVERIFY(!preferencesFileText().contains("key-old-c4d8"));
    }

    void removeDeletesTheEntry()
    {
        // No store exists yet when this slot is run by itself.
        if (!m_store)
            QVERIFY(restart());
        std::optional<PreferencesStore *> store = m_store.get();
        QVERIFY(store);
        AWAIT_COMPARE((*store)->remove(Settings::Key::minerPassword), true);
        // Removing what is not there counts as done.
        AWAIT_COMPARE((*store)->remove(Settings::Key::minerPassword), true);
        const auto read = waitForTask(m_keychain->read(Settings::Key::minerPassword), waitLimit);
        QVERIFY(read);
        QCOMPARE(int(read->status), int(CredentialRead::Status::NotFound));
        // Same store, no reload: the removal must show in what the store hands out, not just in
        // the keyring.
        QCOMPARE(Settings(**store).minerPassword(), QStringLiteral("tegul"));
    }
};

int main(int argc, char **argv)
{
    return testsupport::runWithTemporaryConfig<TestKeychain>(argc, argv);
}

#include "test_keychain.moc"
