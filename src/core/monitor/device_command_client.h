#pragma once

#include "core/json/json_text.h"
#include "core/miner/miner_client.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>

#include <optional>

namespace ravikhub {

class DeviceRecord;

/// The agent's requests to a monitored miner's HTTP interface: the one request routine
/// (`sendCommand`), which keeps the record's info and summary and forwards a data message
/// after every success, and the login that keeps a bearer token in the record's client.
/// Everything they keep lives in the record.
namespace device_command_client {

/// GET or POST `baseUrl` + "/api/v1/" + `command`. Nothing is sent for a stopped record,
/// and nothing is stored or forwarded once it has been stopped. True when the miner answered
/// (whether the data message then went out or not).
QCoro::Task<bool> sendCommand(QPointer<DeviceRecord> record, QString command, std::optional<Json> body = std::nullopt,
                              QByteArray method = "GET");
/// Logs in once, in the background: a token kept in the record's client, then its info
/// read and the latest summary forwarded.
void sendUnlockCommand(DeviceRecord *record);
/// Forwards a data message; on failure prints its line and handles a connection loss.
void forwardData(DeviceRecord *record, const Json &data);

/// The line printed when a miner answers a command with a status other than 200: an excerpt
/// of the answer, with the `secrets` the request carried masked (`maskedAnswerExcerpt`).
void printStatusFailure(const QString &command, const MinerFailure::HttpStatus &status, const QStringList &secrets = {});

} // namespace device_command_client

} // namespace ravikhub
