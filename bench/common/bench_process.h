#pragma once

// What the benchmark drivers share: waiting on the event loop, the driver's task run to its
// exit status, one line of output at a time, and samples of a child process's CPU time and
// memory from /proc.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QString>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <map>

namespace bench {

inline void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <class Predicate>
bool waitUntil(Predicate done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        wait(50);
    }
    return true;
}

// Runs the task that `start()` returns (a coroutine task giving the exit status) on `app`'s
// event loop, and returns that status once the loop has ended.
template <class Start>
int runToExit(QCoreApplication &app, Start start)
{
    int code = 1;
    QTimer::singleShot(0, &app, [&] {
        start().then([&](int c) {
            code = c;
            QCoreApplication::exit(c);
        });
    });
    app.exec();
    return code;
}

inline void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// The value in KiB of a "Name:   123 kB" line of a /proc file; -1 when it is not there.
inline long kibField(const QByteArray &text, const QByteArray &name)
{
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(name) && line.size() > name.size() && line[name.size()] == ':')
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

inline QByteArray procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/") + QString::number(pid) + QLatin1Char('/') + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ProcessSample {
    double cpuSeconds = 0; // user + system
    long rssKb = 0;        // VmRSS
    long anonKb = 0;       // RssAnon: the heap, thread stacks and other private memory
    long fileKb = 0;       // RssFile: mapped files (the program, its libraries)
};

inline ProcessSample sample(qint64 pid)
{
    ProcessSample s;
    const QByteArray stat = procFile(pid, "stat");
    if (!stat.isEmpty()) {
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // fields[0] is field 3 (state); utime is field 14, stime field 15.
        const double ticks = double(sysconf(_SC_CLK_TCK));
        s.cpuSeconds = (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
    }
    const QByteArray status = procFile(pid, "status");
    s.rssKb = kibField(status, "VmRSS");
    s.anonKb = kibField(status, "RssAnon");
    s.fileKb = kibField(status, "RssFile");
    return s;
}

// Resident KiB of each mapping of /proc/PID/smaps: a file's mappings summed under its path,
// the others under "[heap]", "[stack]" and so on, or "anon START-END" (an mmap of their own:
// allocator arenas, thread stacks).
inline std::map<QByteArray, long> residentByMapping(qint64 pid)
{
    std::map<QByteArray, long> out;
    QByteArray key;
    for (const QByteArray &line : procFile(pid, "smaps").split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            key = fields.size() >= 6 ? fields.mid(5).join(' ') : "anon " + fields[0];
        } else if (line.startsWith("Rss:")) {
            out[key] += line.mid(4).trimmed().split(' ').value(0).toLong();
        }
    }
    return out;
}

inline double mb(long kb)
{
    return double(kb) / 1024.0;
}

} // namespace bench
