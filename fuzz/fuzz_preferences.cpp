// The preferences file as the application reads it at start: QSettings' reading of the file,
// the store's own line reader for a secret left there in clear, the move of such a secret to
// the credential store (which writes the file back), and every setting read through the
// typed front.

#include "core/settings/ini_text.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace ravikhub;

namespace {

struct Environment {
    QTemporaryDir home;
    QString file;
    std::unique_ptr<QCoreApplication> app;
    qint64 runs = 0;

    Environment()
    {
        // Set before anything asks QSettings where the preferences are.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
        static int argc = 1;
        static char name[] = "fuzz_preferences";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        QDir(home.path()).mkpath(QStringLiteral("Ravik"));
        file = home.filePath(QStringLiteral("Ravik/RavikHUB.conf"));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Environment env;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    for (const QString &key : {Settings::Key::minerPassword, Settings::Key::apiKey})
        (void)iniGeneralText(bytes, key);

    {
        QFile file(env.file);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            std::abort();
        // QSettings keeps a parsed file for the process and reads it again only when its time
        // or size changed: a time of its own per input makes every input read.
        file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000 + ++env.runs), QFileDevice::FileModificationTime);
    }

    auto credentials = std::make_shared<MemoryCredentialStore>();
    PreferencesStore store(credentials);
    QCoro::waitFor(store.load());
    if (!store.isLoaded())
        std::abort();

    const Settings settings(store);
    (void)settings.minerPassword();
    (void)settings.scanIntervalFirst();
    (void)settings.scanIntervalLast();
    (void)settings.selfRefreshInterval();
    (void)settings.softwareVersion();
    (void)settings.keepSettings();
    (void)settings.maxParallelUpdates();
    (void)settings.apiKey();
    (void)settings.monitoringServer();

    const QSettings after(env.file, QSettings::IniFormat);
    for (const QString &key : after.allKeys()) {
        (void)store.getString(key);
        (void)store.getInt(key);
        (void)store.getBool(key);
    }
    // The credential store took every secret found in clear, so none stays in the file.
    for (const QString &key : {Settings::Key::minerPassword, Settings::Key::apiKey}) {
        if (after.contains(key))
            std::abort();
        if (store.getString(key) != credentials->peek(key))
            std::abort();
    }
    return 0;
}
