#pragma once

#include "sim_miner.h"
#include "sim_update_service.h"

#include <QByteArrayView>

#include <functional>
#include <optional>

namespace fleetsim {

// How the update service serves one firmware image.
struct SimImageOptions {
    HeaderList headers;      // extra headers, e.g. Cache-Control or Expires
    bool withoutSize = false; // chunked: no Content-Length, the client learns no total
    bool untilClose = false;  // neither Content-Length nor chunks: the body ends with the connection
    bool failMidway = false;  // half the bytes (or chunks), then a reset
    int delay = 0;           // milliseconds before the answer starts
};

// Deterministic bytes of `size`, different for each `seed`.
QByteArray simImageBytes(qsizetype size, quint32 seed = 1);

// Serves `bytes` at GET `path` on the update service. The image is shared, not copied, per
// download. Returns the image's URL.
QString serveFirmwareImage(SimUpdateService& service, const QString& path, const QByteArray& bytes,
                           const SimImageOptions& options = {});
// GET requests the update service received for `path`: the downloads of that image.
int firmwareDownloads(const SimUpdateService& service, const QString& path);

// What the miner took from one firmware upload.
struct SimUpload {
    QString keepSettings;     // the "keep_settings" field as sent
    qint64 imageSize = 0;
    QByteArray imageMd5;      // hex; empty when hashing is off
    QString fileName;         // the file part's file name; empty when it carried none
    QDateTime received;       // when the whole request had arrived
};

// The miner's POST /api/v1/firmware/update. It requires a valid Bearer and a multipart body
// of exactly two parts: the text field "keep_settings" ("true" or "false") first, then the
// file part "file" with application/octet-stream and no file name (the application's form) or,
// when told so, with a file name (the monitoring agent's form). A well-formed upload is
// counted and answered {"after":3} (or the configured answer) after the configured time.
// The image bytes are not kept: only their size and, unless switched off, their MD5.
//
// Once its answer is out, the miner restarts: it answers nothing for the restart time, then
// reports the version that `setVersionOf` names for the image (its own version stays when
// none is named), unless told to come back with its old version or never to come back.
class SimFirmwareUpdate : public QObject {
    Q_OBJECT
public:
    // The endpoint of `miner`, installed on first use.
    static SimFirmwareUpdate& of(SimMiner& miner);

    void setAnswer(const std::optional<SimResponse>& answer) { m_answer = answer; }
    void setUploadTime(int milliseconds) { m_uploadTime = milliseconds; }
    void setHashImages(bool hash) { m_hash = hash; }
    // Whether the file part must carry a file name (the agent's upload) or must not (the
    // application's, the default); the other form is refused.
    void setFileNameExpected(bool expected) { m_fileNameExpected = expected; }
    enum class Restart { intoUploadedVersion, intoOldVersion, never };
    void setRestart(Restart restart) { m_restart = restart; }
    // Milliseconds the miner answers nothing after the upload's answer; 0 by default.
    void setRestartTime(int milliseconds) { m_restartTime = milliseconds; }
    // The version an image installs, or none for an image it does not know.
    using VersionOf = std::function<std::optional<QString>(QByteArrayView image)>;
    void setVersionOf(VersionOf versionOf) { m_versionOf = std::move(versionOf); }
    // Forgets the tokens handed out so far, as a restarted miner would.
    void forgetTokens() { m_tokensForgotten = m_miner.tokens().size(); }

    int uploads() const { return int(m_uploads.size()); }
    const QList<SimUpload>& accepted() const { return m_uploads; }
    // Uploads refused for a missing or unknown Bearer.
    int refused() const { return m_refused; }
    // The reason the latest malformed upload was answered 400, empty when none was.
    const QString& lastRejection() const { return m_lastRejection; }
    void reset();

signals:
    void uploadReceived(const fleetsim::SimUpload& upload);

private:
    explicit SimFirmwareUpdate(SimMiner& miner);
    SimResponse handle(const RecordedRequest& request);
    bool bearerValid(const RecordedRequest& request) const;
    SimResponse reject(const QString& reason);
    void restart(std::optional<QString> version, int answerDelay);
    void comeBack(std::optional<QString> version);

    SimMiner& m_miner;
    std::optional<SimResponse> m_answer;
    int m_uploadTime = 0;
    bool m_hash = true;
    bool m_fileNameExpected = false;
    qsizetype m_tokensForgotten = 0;
    QList<SimUpload> m_uploads;
    int m_refused = 0;
    QString m_lastRejection;
    Restart m_restart = Restart::intoUploadedVersion;
    int m_restartTime = 0;
    VersionOf m_versionOf;
};

} // namespace fleetsim
