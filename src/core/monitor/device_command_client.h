#pragma once

#include "core/json/json_text.h"
#include "core/net/http_response.h"

#include <QCoroTask>
#include <QNetworkRequest>
#include <QPointer>

#include <optional>

namespace ravikhub {

class DeviceMonitor;
class DeviceRecord;

/// The agent's requests to a monitored miner's HTTP interface: the one request routine
/// (`sendCommand`), which keeps the record's info and summary and forwards a data message
/// after every success, and the repeating login that keeps a bearer token in the record.
class DeviceCommandClient {
public:
    explicit DeviceCommandClient(DeviceMonitor &monitor);

    /// GET or POST `baseUrl` + "/api/v1/" + `command`. Nothing is sent for a stopped record,
    /// and nothing is stored or forwarded once it has been stopped.
    QCoro::Task<void> sendCommand(QPointer<DeviceRecord> record, QString command,
                                  std::optional<Json> body = std::nullopt, QByteArray method = "GET");
    /// Logs in once, in the background.
    void sendUnlockCommand(DeviceRecord *record);
    /// Starts (or restarts) the record's repeating login; the first comes one period later.
    void startUnlockTimer(DeviceRecord *record);

    /// Forwards a data message; on failure prints its line and handles a connection loss.
    void forwardData(DeviceRecord *record, const Json &data);

    /// A request to the miner with "accept" `accept`, "Content-Type" "application/json" when
    /// `withContentType`, and the bearer token when the record holds one.
    static QNetworkRequest minerRequest(const DeviceRecord &record, const QString &path,
                                        const QByteArray &accept = "application/json", bool withContentType = true);

private:
    DeviceMonitor &m_monitor;
};

/// The miner's answer as text, for the failure lines.
QString bodyText(const HttpResponse &response);

} // namespace ravikhub
