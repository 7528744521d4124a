// bench-ui: starts the application N times with a throw-away profile and reports the time
// from process start to the main window shown, then its resident memory after an idle spell.
//
//   bench-ui [--runs N] [--idle SECONDS] [--app PATH]
//
// Run it under Xvfb (xvfb-run -a) or with QT_QPA_PLATFORM=offscreen, against a build whose
// service endpoints are loopback (scripts/build sim): the application checks for updates at
// start.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

// Takes the figure from the VmRSS line of the process's status file, which the kernel gives in kB.
// Returns -1 when the file cannot be opened or has no such line, as for a process that has already
// exited.
long residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Read whole because files under /proc report a size of 0, so a loop on atEnd() would stop at
    // once.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("runs"), QStringLiteral("Starts to measure."), QStringLiteral("N"), QStringLiteral("5")},
                       {QStringLiteral("idle"), QStringLiteral("Seconds of idleness before memory is read."), QStringLiteral("S"), QStringLiteral("10")},
                       {QStringLiteral("app"), QStringLiteral("The application."), QStringLiteral("PATH"), QStringLiteral(RAVIKHUB_APP_PATH)}});
    parser.process(app);
    const int runs = parser.value(QStringLiteral("runs")).toInt();
    const int idle = parser.value(QStringLiteral("idle")).toInt();

    QList<qint64> shown;
    QList<long> memory;
    for (int run = 0; run < runs; ++run) {
        // Declared before the process, so it is destroyed after it, and each run starts from an
        // empty profile.
        QTemporaryDir profile;
        // The rest of the environment is inherited, so DISPLAY or QT_QPA_PLATFORM still reaches
        // the application.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), profile.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("RAVIKHUB_TRACE_STARTUP"), QStringLiteral("1"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer clock;
        // Started before the launch, so that creating the process counts towards the time.
        clock.start();
        process.start(parser.value(QStringLiteral("app")), {});
        if (!process.waitForStarted(5000)) {
            std::fprintf(stderr, "bench-ui: cannot start %s\n", qPrintable(parser.value(QStringLiteral("app"))));
            return 1;
        }
        qint64 shownAt = -1;
        // Ends at the marker, after 10 s or when the application exits; in the last two cases
        // shownAt stays -1. The 50 ms limit on each wait lets the other conditions be checked
        // again.
        while (shownAt < 0 && clock.elapsed() < 10000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(50);
            if (process.readAllStandardError().contains("startup: main window shown"))
                shownAt = clock.elapsed();
        }
        QThread::sleep(idle);
        // Must come before terminate(): the process ID and its memory figure exist only while the
        // process runs.
        const long rss = residentKiB(process.processId());
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        // Returns at once if the process has ended; after a kill it waits for the exit, so that
        // runs do not overlap.
        process.waitForFinished(5000);
        std::printf("run %d: shown after %lld ms, resident %.1f MB after %d s idle\n", run + 1,
                    static_cast<long long>(shownAt), rss / 1024.0, idle);
        shown << shownAt;
        memory << rss;
    }
    // Each list is sorted on its own, so the two medians can come from different runs. Five runs
    // give index 2, the middle one; four also give index 2, the upper of the middle two.
    std::sort(shown.begin(), shown.end());
    std::sort(memory.begin(), memory.end());
    std::printf("median: shown after %lld ms, resident %.1f MB\n", static_cast<long long>(shown[shown.size() / 2]),
                memory[memory.size() / 2] / 1024.0);
    return 0;
}
