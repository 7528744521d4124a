#pragma once

#include "core/json/json_text.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace ravikhub {

/// One firmware build that the catalogue offers for a miner.
struct RavikUpdate {
    QString version;
    QString label;
    QString url; ///< absolute URL of the image; also its key in the firmware cache

    /// label-version@url
    QString toString() const { return label + QLatin1Char('-') + version + QLatin1Char('@') + url; }

    bool operator==(const RavikUpdate &) const = default;
};

/// The firmware catalogue's answers, read from the body of a 200 answer. Each throws a failure
/// when the answer is not what the query asks for.

/// The JSON list every catalogue query answers with; the failure names `url`, the query.
Json catalogueList(const QByteArray &body, const QUrl &url);
/// The updates of an answer to an update query, in the service's order; each member of an
/// update must be a text.
QList<RavikUpdate> catalogueUpdates(const Json &list);
/// The versions of an answer to get_versions, in the service's order.
QStringList catalogueVersions(const Json &list);

} // namespace ravikhub
