#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace testsupport {

/// The preferences file the product writes (organisation "Ravik", application "RavikHUB").
inline QString preferencesFile()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ravik"),
                     QStringLiteral("RavikHUB"))
        .fileName();
}

inline QByteArray preferencesFileText()
{
    QFile file(preferencesFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Runs a test object whose constructor takes the configuration folder, with the
/// preferences in a throwaway folder chosen before Qt looks for it.
template<typename Test>
int runWithTemporaryConfig(int argc, char **argv)
{
    QTemporaryDir configHome;
    if (!configHome.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QCoreApplication app(argc, argv);
    Test test(QDir(configHome.path()).canonicalPath());
    return QTest::qExec(&test, argc, argv);
}

} // namespace testsupport
