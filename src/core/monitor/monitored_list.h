#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace ravikhub {

/// Reads the addresses stored under `monitored_miners`: a JSON list of texts, in order. None
/// when the stored text is not such a list (not JSON, nested too deep, not a list, or holding
/// anything but texts). The stored text may have been edited by hand or cut short.
std::optional<QStringList> parseMonitoredList(const QByteArray &stored);

} // namespace ravikhub
