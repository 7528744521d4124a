#pragma once

// The steps of a firmware installation that the miner list (and so the CLI) and the agent's
// "update firmware" command share: the image only through the firmware cache (whole, its
// SHA-256 checked, shared between processes), uploaded from the cached file as it is read,
// and the installation proven only by the miner answering with the installed version.

#include "core/miner/miner_client.h"
#include "core/miner/miner_status.h"
#include "core/ravik/ravik_update_cache.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace ravikhub::firmware {

/// The image at `url` as a file of the cache: the file event delivered last, after every
/// progress event was passed to `onProgress`. Fails with the download's failure, or with
/// "cache returned no result" when the stream ended without a file.
QCoro::Task<UpdateFileEvent> fetchImage(RavikUpdateCache &cache, QString url,
                                        std::function<void(const UpdateProgressEvent &)> onProgress = {});

/// An upload whose file part is read from the file at `path` as it is sent.
FirmwareUpload uploadFromFile(const QString &path, qint64 size, bool keepSettings,
                              std::optional<QString> fileName = std::nullopt);

/// How a miner answered after an installation, once that decides it.
struct RestartCheck {
    bool confirmed = false;
    /// Why it was not confirmed, for the fronts to word; `text` in English for the log.
    StatusFailure failure = StatusFailure::None;
    QString text;
    /// The version the miner reported last, when it reported one as text.
    std::optional<QString> reported;
};

struct RestartWait {
    QString installed;
    /// The version the miner reported before the installation, when known.
    std::optional<QString> before;
    std::chrono::milliseconds poll{10000};
    std::chrono::milliseconds limit{600000};
    /// Asked before every read and after every wait: true ends the check as not confirmed,
    /// with no text (whoever asked for it is going away).
    std::function<bool()> stopped;
    /// Called once, when the first read did not confirm the installation.
    std::function<void()> waiting;
};

/// One installation as a front runs it: the image's address, the upload's options, how the
/// miner is watched coming back, and the hooks through which the front shows and words each
/// step. A hook that throws ends the installation with its failure.
struct Installation {
    QString imageUrl;
    bool keepSettings = true;
    /// The upload's file name; the cached file's own when absent.
    std::optional<QString> fileName;
    /// Each progress event of the download.
    std::function<void(const UpdateProgressEvent &)> downloading;
    /// The image is in the cache, whole and checked.
    std::function<void(const UpdateFileEvent &)> fetched;
    /// An upload of the image starts (a second one after `loginAgain`).
    std::function<void(const UpdateFileEvent &)> uploading;
    /// The miner refused the upload with 401 or 403: true once logged in again, to send it
    /// once more. Absent: the refusal is the answer.
    std::function<QCoro::Task<bool>()> loginAgain;
    /// Judges the miner's answer to the upload: throws the front's failure unless the miner
    /// took the image.
    std::function<void(const MinerResult<HttpResponse> &)> accepted;
    /// `restart.stopped` is asked after the download and after the upload too: the client
    /// is used only while it says false.
    RestartWait restart;
};

/// The one installation path of every front: the image through `cache` (whole, its SHA-256
/// checked), uploaded from the cached file through `client` as it is read, then `client`'s
/// info read at once and every `restart.poll`, for at most `restart.limit`, until it decides:
/// - the installed version: confirmed;
/// - any other answer (the old version, another one, none, one that is not a text) after the
///   miner was seen not answering: it restarted into something else, failed at once;
/// - the same from a miner that never stopped answering: it may not have restarted yet, so
///   the reads go on; at the limit the last answer's reason, or "did not answer" when the
///   last read found nobody.
/// Fails with the download's, the upload's or a hook's failure; ends unconfirmed with no text
/// once `restart.stopped` says true.
QCoro::Task<RestartCheck> install(MinerClient &client, RavikUpdateCache &cache, Installation installation);

} // namespace ravikhub::firmware
