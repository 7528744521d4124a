#pragma once

#include "core/ravik/ravik_update.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>

namespace ravikhub {

/// Client of the maker's firmware catalogue. Stateless; nothing is cached between calls.
class RavikUpdateAPI {
public:
    static constexpr const char *kUserAgent = "RavikHUB-Qt/1.0";

    /// The updates that fit a miner, in the service's order.
    static QCoro::Task<QList<RavikUpdate>> getAvailableUpdates(QString minerName, QString platform,
                                                                QString installationType);
    /// Every firmware version the service knows, in its order.
    static QCoro::Task<QStringList> getAvailableVersions();

    /// Form-encodes a query: a space becomes "+", a parameter with an empty value is
    /// written as its bare name.
    static QString formQuery(const QList<QPair<QString, QString>> &parameters);
    /// The catalogue URL with the given query, as sent.
    static QUrl catalogueUrl(const QList<QPair<QString, QString>> &parameters);
};

} // namespace ravikhub
