// A second process on a firmware cache folder: fetches one URL through its own
// RavikUpdateCache and prints the outcome. Used by test_update_cache to run two processes
// on one folder at once, as the application and the CLI do.
//
// update_cache_fetch <cache folder> <url>
// prints "ok <source> <file>" and exits 0, or "failed <text>" and exits 1.

#include "core/async/failure.h"
#include "core/ravik/ravik_update_cache.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace ravikhub;

namespace {

QCoro::Task<void> run(RavikUpdateCache &cache, QString url)
{
    QString source, file;
    RavikUpdateCache::EventHandler onEvent = [&](const UpdateCacheEvent &event) {
        if (const auto *f = std::get_if<UpdateFileEvent>(&event)) {
            source = f->source;
            file = f->filePath;
        }
    };
    try {
        QCoro::Task<void> fetch = cache.fetch(url, std::move(onEvent));
        co_await std::move(fetch);
        std::printf("ok %s %s\n", qPrintable(source), qPrintable(file));
        QCoreApplication::exit(0);
    } catch (...) {
        std::printf("failed %s\n", qPrintable(failureText(std::current_exception())));
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: update_cache_fetch <cache folder> <url>\n");
        return 2;
    }
    RavikUpdateCache::Config config;
    config.directory = args[1];
    RavikUpdateCache cache(config);
    QTimer::singleShot(30000, &app, [] {
        std::printf("failed timed out\n");
        QCoreApplication::exit(1);
    });
    QCoro::Task<void> task = run(cache, args[2]);
    const int code = app.exec();
    std::fflush(stdout);
    return code;
}
