#include "core/miner/firmware_install.h"

#include "core/async/failure.h"

#include <QCoroTimer>
#include <QFile>

#include <memory>

namespace ravikhub::firmware {

namespace {

std::unique_ptr<QIODevice> openImageFile(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw Failure::bare(QStringLiteral("Cannot read the firmware image ") + path + QStringLiteral(": ") + file->errorString());
    return file;
}

/// What one read after the installation found.
struct VersionAnswer {
    enum class Kind { None, Text, Absent, NotText } kind = Kind::None; ///< None: nobody answered
    QString version;
};

VersionAnswer versionIn(const MinerResult<Json> &answer)
{
    if (!answer)
        return {};
    // A value that is not an object finds no member.
    const Json &info = answer.value();
    const auto member = info.find("fw_version");
    if (member == info.end() || member->is_null())
        return {VersionAnswer::Kind::Absent, {}};
    if (!member->is_string())
        return {VersionAnswer::Kind::NotText, {}};
    return {VersionAnswer::Kind::Text, toQString(*member)};
}

// A miner's text in a message: a version is short; anything longer is cut.
QString bounded(const QString &text)
{
    constexpr qsizetype kLongest = 64;
    return text.size() <= kLongest ? text : text.left(kLongest) + QStringLiteral("…");
}

/// "10 minutes", "3 s", "800 ms".
QString durationText(std::chrono::milliseconds duration)
{
    const qint64 ms = duration.count();
    if (ms >= 60000 && ms % 60000 == 0)
        return QString::number(ms / 60000) + QStringLiteral(" minutes");
    if (ms >= 1000 && ms % 1000 == 0)
        return QString::number(ms / 1000) + QStringLiteral(" s");
    return QString::number(ms) + QStringLiteral(" ms");
}

RestartCheck mismatch(const VersionAnswer &seen, const RestartWait &wait)
{
    const QString after = QStringLiteral(" after the installation of ") + bounded(wait.installed) + QLatin1Char('.');
    switch (seen.kind) {
    case VersionAnswer::Kind::Text:
        if (wait.before && seen.version == *wait.before)
            return {false, StatusFailure::OldVersionAfterRestart,
                    QStringLiteral("The miner came back with its old version ") + bounded(seen.version) + after, seen.version};
        return {false, StatusFailure::OtherVersionAfterRestart,
                QStringLiteral("The miner came back with version ") + bounded(seen.version) + after, seen.version};
    case VersionAnswer::Kind::Absent:
        return {false, StatusFailure::OtherVersionAfterRestart, QStringLiteral("The miner came back without a version") + after, {}};
    case VersionAnswer::Kind::NotText:
        return {false, StatusFailure::OtherVersionAfterRestart,
                QStringLiteral("The miner came back with a version that is not a text") + after, {}};
    case VersionAnswer::Kind::None:
        break;
    }
    return {false, StatusFailure::NoAnswerAfterRestart,
            QStringLiteral("The miner did not answer within ") + durationText(wait.limit) + QStringLiteral(" after the installation."),
            {}};
}

} // namespace

QCoro::Task<UpdateFileEvent> fetchImage(RavikUpdateCache &cache, QString url, std::function<void(const UpdateProgressEvent &)> onProgress)
{
    auto kept = std::make_shared<std::optional<UpdateFileEvent>>();
    // Built as a named local: GCC 12 destroys a temporary made in a co_await expression twice.
    RavikUpdateCache::EventHandler onEvent = [kept, onProgress](const UpdateCacheEvent &event) {
        if (const auto *progress = std::get_if<UpdateProgressEvent>(&event)) {
            if (onProgress)
                onProgress(*progress);
        } else {
            *kept = std::get<UpdateFileEvent>(event);
        }
    };
    QCoro::Task<void> fetch = cache.fetch(url, std::move(onEvent));
    co_await std::move(fetch);
    if (!*kept)
        throw Failure::exception(QStringLiteral("cache returned no result"));
    co_return **kept;
}

FirmwareUpload uploadFromFile(const QString &path, qint64 size, bool keepSettings, std::optional<QString> fileName)
{
    FirmwareUpload upload;
    upload.openBody = [path] { return openImageFile(path); };
    upload.size = size;
    upload.keepSettings = keepSettings;
    upload.fileName = std::move(fileName);
    return upload;
}

QCoro::Task<RestartCheck> install(MinerClient &client, RavikUpdateCache &cache, Installation installation)
{
    const RestartWait &wait = installation.restart;
    const auto stopped = [&wait] { return wait.stopped && wait.stopped(); };
    QCoro::Task<UpdateFileEvent> fetch = fetchImage(cache, installation.imageUrl, installation.downloading);
    const UpdateFileEvent image = co_await std::move(fetch);
    if (stopped())
        co_return RestartCheck{};
    if (installation.fetched)
        installation.fetched(image);

    const auto send = [&] {
        if (installation.uploading)
            installation.uploading(image);
        return client.upload(uploadFromFile(image.filePath, image.size, installation.keepSettings, installation.fileName));
    };
    QCoro::Task<MinerResult<HttpResponse>> upload = send();
    MinerResult<HttpResponse> sent = co_await std::move(upload);
    if (stopped())
        co_return RestartCheck{};
    const auto *refused = sent.failed<MinerFailure::HttpStatus>();
    if (refused && (refused->code == 401 || refused->code == 403) && installation.loginAgain) {
        // The miner no longer takes the token it gave earlier (it restarted, say).
        QCoro::Task<bool> login = installation.loginAgain();
        const bool again = co_await std::move(login);
        if (stopped())
            co_return RestartCheck{};
        if (again) {
            QCoro::Task<MinerResult<HttpResponse>> retry = send();
            sent = co_await std::move(retry);
            if (stopped())
                co_return RestartCheck{};
        }
    }
    if (installation.accepted)
        installation.accepted(sent);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait.limit;
    bool wentAway = false;
    bool toldWaiting = false;
    VersionAnswer last;
    while (true) {
        if (stopped())
            co_return RestartCheck{};
        QCoro::Task<MinerResult<Json>> request = client.info();
        const MinerResult<Json> answer = co_await std::move(request);
        if (stopped())
            co_return RestartCheck{};
        last = versionIn(answer);
        if (last.kind == VersionAnswer::Kind::Text && last.version == wait.installed)
            co_return RestartCheck{true, StatusFailure::None, {}, last.version};
        if (last.kind == VersionAnswer::Kind::None)
            wentAway = true;
        else if (wentAway)
            // It went away and came back on something else: it restarted, and not into the image.
            co_return mismatch(last, wait);
        if (Clock::now() + wait.poll > deadline)
            co_return mismatch(last, wait);
        if (!toldWaiting && wait.waiting) {
            toldWaiting = true;
            wait.waiting();
        }
        co_await QCoro::sleepFor(wait.poll);
    }
}

} // namespace ravikhub::firmware
