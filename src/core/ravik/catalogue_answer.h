#pragma once

#include "core/json/json_text.h"
#include "core/ravik/ravik_update.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QUrl>

namespace ravikhub {

/// The firmware catalogue's answers, read from the body of a 200 answer. Each throws a failure
/// when the answer is not what the query asks for.

/// The JSON list every catalogue query answers with; the failure names `url`, the query.
Json catalogueList(const QByteArray &body, const QUrl &url);
/// The updates of an answer to an update query, in the service's order.
QList<RavikUpdate> catalogueUpdates(const Json &list);
/// The versions of an answer to get_versions, in the service's order.
QStringList catalogueVersions(const Json &list);

} // namespace ravikhub
