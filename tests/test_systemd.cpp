// The pieces a systemd service needs: the notification socket protocol against a real
// AF_UNIX datagram socket, and the credentials directory on real files.

#include "core/platform/systemd_notifier.h"
#include "core/settings/credentials_directory.h"
#include "core/settings/layered_credential_store.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"
#include "support/notify_socket.h"
#include "wait_for_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ravikhub;
using testsupport::NotifySocket;

namespace {

// Starts from an empty environment, not the process's own, so variables set where the tests run
// can't reach the code under test.
QProcessEnvironment environment(std::initializer_list<std::pair<const char *, QString>> values)
{
    QProcessEnvironment env;
    for (const auto &[name, value] : values)
        env.insert(QString::fromLatin1(name), value);
    return env;
}

} // namespace

// The notification tests put their sockets in the shared m_dir under different names, while the
// credential tests make a directory of their own, so no test finds files another one left.
class TestSystemd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void notifiesOverPathAndAbstractSockets_data()
    {
        QTest::addColumn<bool>("abstract");
        QTest::newRow("path") << false;
        QTest::newRow("abstract") << true;
    }
    void notifiesOverPathAndAbstractSockets()
    {
        QFETCH(bool, abstract);
        // An abstract name has no file behind it and is shared by the whole network namespace, so
        // the process id keeps two runs at the same time apart. The path row lives in m_dir
        // instead.
        const QByteArray name = abstract ? QByteArray("@ravikhub-test-") + QByteArray::number(::getpid())
                                         : QFile::encodeName(m_dir.filePath(QStringLiteral("notify")));
        // Bound before the notifier sends: a datagram to an address nobody has bound is refused,
        // and notifyReady() would have nothing to deliver to.
        NotifySocket socket(name);
        QVERIFY(socket.isBound());
        SystemdNotifier notifier(environment({{"NOTIFY_SOCKET", QString::fromLocal8Bit(name)}}));
        QVERIFY(notifier.isActive());
        QVERIFY(notifier.notifyReady());
        QCOMPARE(socket.receive(), QByteArray("READY=1"));
        // No watchdog was asked for.
        QVERIFY(!notifier.isWatchdogRunning());
        QVERIFY(notifier.notifyStopping());
        QCOMPARE(socket.receive(), QByteArray("STOPPING=1"));
    }

    // No call here sends a ping: they come from the notifier's timer, so they arrive while
    // receive() waits and stop when the thread is blocked.
    void watchdogPingsFromTheEventLoop()
    {
        const QByteArray name = QFile::encodeName(m_dir.filePath(QStringLiteral("watchdog")));
        NotifySocket socket(name);
        QVERIFY(socket.isBound());
        // 200 ms: a ping every 100 ms.
        SystemdNotifier notifier(environment({{"NOTIFY_SOCKET", QString::fromLocal8Bit(name)},
                                              {"WATCHDOG_USEC", QStringLiteral("200000")},
                                              {"WATCHDOG_PID", QString::number(::getpid())}}));
        QCOMPARE(notifier.watchdogInterval(), std::chrono::microseconds(200000));
        QVERIFY(notifier.notifyReady());
        // READY=1 has to be the first datagram, with the pings after it.
        QCOMPARE(socket.receive(), QByteArray("READY=1"));
        QCOMPARE(socket.receive(), QByteArray("WATCHDOG=1"));
        QCOMPARE(socket.receive(), QByteArray("WATCHDOG=1"));

        // A loop that hangs sends nothing: systemd must see the silence.
        while (!socket.take().isEmpty()) {
        }
        // msleep blocks the thread without running the event loop. 450 ms spans four ping periods
        // of 100 ms, so a ping sent from another thread would show up here.
        QThread::msleep(450);
        // take() rather than receive(), because a wait that lets the event loop run would also let
        // the overdue ping out.
        QCOMPARE(socket.take(), QByteArray());

        // Called before the event loop gets another turn, so the ping that fell due during the
        // sleep must be dropped and STOPPING=1 is the next datagram.
        QVERIFY(notifier.notifyStopping());
        QCOMPARE(socket.receive(), QByteArray("STOPPING=1"));
        // 350 ms covers three ping periods, so a timer still running after the stop would be
        // noticed.
        QCOMPARE(socket.receive(350), QByteArray());
    }

    // A null QString stands for a variable that is not set. The inactive rows fail on the socket
    // address; the active ones have a usable address but no valid watchdog request for this
    // process.
    void inactiveOrWithoutWatchdog_data()
    {
        QTest::addColumn<QString>("socket");
        QTest::addColumn<QString>("watchdogUsec");
        QTest::addColumn<QString>("watchdogPid");
        QTest::addColumn<bool>("active");
        // The watchdog time is valid here, yet without a socket there must be no watchdog and the
        // interval must read 0.
        QTest::newRow("no socket") << QString() << "200000" << QString() << false;
        QTest::newRow("relative path") << "notify" << "200000" << QString() << false;
        QTest::newRow("bare @") << "@" << QString() << QString() << false;
        // 121 characters with the slash, while sun_path holds 108 bytes on Linux.
        QTest::newRow("longer than sun_path") << QString(QLatin1Char('/') + QString(120, QLatin1Char('a'))) << QString()
                                              << QString() << false;
        // Our own pid plus one can't match this process, so the watchdog request is ignored while
        // notifications stay active.
        QTest::newRow("another process's watchdog") << "@x" << "200000" << QString::number(::getpid() + 1) << true;
        QTest::newRow("watchdog not a number") << "@x" << "soon" << QString() << true;
        QTest::newRow("watchdog zero") << "@x" << "0" << QString() << true;
    }
    void inactiveOrWithoutWatchdog()
    {
        QFETCH(QString, socket);
        QFETCH(QString, watchdogUsec);
        QFETCH(QString, watchdogPid);
        QFETCH(bool, active);
        QProcessEnvironment env;
        // isNull() and not isEmpty(): an empty but non-null value would still be set in the
        // environment.
        if (!socket.isNull())
            env.insert(QStringLiteral("NOTIFY_SOCKET"), socket);
        if (!watchdogUsec.isNull())
            env.insert(QStringLiteral("WATCHDOG_USEC"), watchdogUsec);
        if (!watchdogPid.isNull())
            env.insert(QStringLiteral("WATCHDOG_PID"), watchdogPid);
        SystemdNotifier notifier(env);
        QCOMPARE(notifier.isActive(), active);
        if (!active)
            QVERIFY(!notifier.notify(QByteArrayLiteral("READY=1")));
        // The result is not checked, since nothing in this test listens on @x. What matters is
        // that the call starts no watchdog.
        notifier.notifyReady();
        QVERIFY(!notifier.isWatchdogRunning());
        QCOMPARE(notifier.watchdogInterval().count(), 0);
    }

    void readsCredentials_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one newline stripped") << QByteArray("key-1\n") << "key-1";
        QTest::newRow("no newline") << QByteArray("p@ss word") << "p@ss word";
        QTest::newRow("CRLF stripped") << QByteArray("key\r\n") << "key";
        QTest::newRow("UTF-8") << QByteArray("\xd8\xb1\xd9\x85\xd8\xb2\n") << QString::fromUtf8("\xd8\xb1\xd9\x85\xd8\xb2");
        // An empty file is a credential that was given: the expected value is an optional holding
        // an empty string, not nullopt.
        QTest::newRow("empty") << QByteArray() << "";
        // Exactly kMaxSize bytes are still accepted; the refusal table below covers a longer file.
        QTest::newRow("at the bound") << QByteArray(CredentialsDirectory::kMaxSize, 'k')
                                      << QString(CredentialsDirectory::kMaxSize, QLatin1Char('k'));
    }
    void readsCredentials()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QFile file(dir.filePath(CredentialsDirectory::minerPasswordName));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        // Closing writes out the buffered bytes, which the read below goes to the disk for.
        file.close();
        const auto credentials = CredentialsDirectory::fromEnvironment(environment({{"CREDENTIALS_DIRECTORY", dir.path()}}));
        QString error;
        QCOMPARE(credentials.minerPassword(&error), std::optional<QString>(expected));
        QVERIFY(error.isEmpty());
    }

    // A credential that cannot be used is refused at once, named, never quoted: a FIFO
    // would block the open for good, a carriage return or another control character would
    // be sent to the miners as part of the password.
    void refusesCredentialsWithoutQuotingThem_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("absent") << "absent" << QByteArray() << "Credential api_key: not given";
        // 6 + 4096 = 4102 bytes. The leading word is what the last check of the test looks for in
        // the error.
        QTest::newRow("over the bound") << "file" << QByteArray("secret") + QByteArray(CredentialsDirectory::kMaxSize, 'k')
                                        << "Credential api_key: larger than 4096 bytes";
        QTest::newRow("not UTF-8") << "file" << QByteArray("secret\xff\xfe") << "Credential api_key: not UTF-8 text";
        QTest::newRow("FIFO") << "fifo" << QByteArray() << "Credential api_key: not a regular file";
        QTest::newRow("directory") << "directory" << QByteArray() << "Credential api_key: not a regular file";
        // One line end is stripped, as in readsCredentials, and the newline left over counts as a
        // control character.
        QTest::newRow("two newlines") << "file" << QByteArray("secret\n\n") << "Credential api_key: holds a control character";
        // A carriage return is stripped only as part of CRLF; alone at the end it stays and is
        // refused.
        QTest::newRow("CR alone") << "file" << QByteArray("secret\r") << "Credential api_key: holds a control character";
        QTest::newRow("tab inside") << "file" << QByteArray("sec\tret") << "Credential api_key: holds a control character";
        QTest::newRow("ESC") << "file" << QByteArray("secret\x1b[2J") << "Credential api_key: holds a control character";
        // The bytes c2 9b are valid UTF-8 for U+009B, so the check has to look at decoded
        // characters and not just at bytes below 0x20.
        QTest::newRow("C1 CSI") << "file" << QByteArray("secret\xc2\x9b") << "Credential api_key: holds a control character";
    }
    void refusesCredentialsWithoutQuotingThem()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(CredentialsDirectory::apiKeyName);
        // The kind "absent" matches no branch, so nothing is created at the path.
        if (kind == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        } else if (kind == QLatin1String("fifo")) {
            // Mode 0600 lets the owner open it, so the refusal comes from the file type and not
            // from missing permission.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir(dir.path()).mkdir(CredentialsDirectory::apiKeyName));
        }
        QString error;
        QCOMPARE(CredentialsDirectory(dir.path()).apiKey(&error), std::nullopt);
        QCOMPARE(error, reason);
        QVERIFY(!error.contains(QLatin1String("secret")));
    }

    // What systemd hands over wins over the credential store; the rest, and every write, is
    // the store's.
    void credentialsTakePrecedenceOverTheStore()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(CredentialsDirectory::apiKeyName));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("key-from-systemd\n") > 0);
        file.close();
        auto keyring = std::make_shared<MemoryCredentialStore>();
        keyring->preset(Settings::Key::apiKey, QStringLiteral("key-in-keyring"));
        keyring->preset(Settings::Key::minerPassword, QStringLiteral("pw-in-keyring"));
        // The directory holds just the API key, so the miner password has to fall through to the
        // keyring.
        PreferencesStore store(std::make_shared<CredentialsDirectoryStore>(CredentialsDirectory(dir.path()), keyring));
        QVERIFY(ravikhub::testing::waitForTask(store.load()));
        const Settings settings(store);
        QCOMPARE(settings.apiKey(), QStringLiteral("key-from-systemd"));
        QCOMPARE(settings.minerPassword(), QStringLiteral("pw-in-keyring"));
        QCOMPARE(ravikhub::testing::waitForTask(settings.setMinerPassword(QStringLiteral("pw-2"))), std::optional<bool>(true));
        // Asks the keyring itself, which shows that the write reached the store beneath and not
        // just the loaded settings.
        QCOMPARE(keyring->peek(Settings::Key::minerPassword), std::optional<QString>(QStringLiteral("pw-2")));
    }

    void noDirectoryNoCredentials()
    {
        const auto credentials = CredentialsDirectory::fromEnvironment(QProcessEnvironment());
        QVERIFY(!credentials.isAvailable());
        QString error;
        QCOMPARE(credentials.apiKey(&error), std::nullopt);
        // Even with no directory at all, the caller gets a reason along with nullopt.
        QVERIFY(!error.isEmpty());
    }
};

// Runs under a QCoreApplication, which gives the watchdog test its event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestSystemd)
#include "test_systemd.moc"
