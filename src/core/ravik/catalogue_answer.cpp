/*
 * Turns a catalogue body into typed values in two stages: catalogueList() checks that it is a JSON
 * list, then catalogueUpdates() or catalogueVersions() converts the elements in order.
 */
#include "core/ravik/catalogue_answer.h"

#include "core/async/failure.h"

namespace ravikhub {

Json catalogueList(const QByteArray &body, const QUrl &url)
{
    Json list = parseJson(body);
    if (!list.is_array())
        throw Failure::bare(QStringLiteral("Invalid catalogue answer from %1: expected a list, got %2")
                                .arg(url.toString(QUrl::FullyEncoded), toObjectText(list)));
    return list;
}

QList<RavikUpdate> catalogueUpdates(const Json &list)
{
    QList<RavikUpdate> updates;
    updates.reserve(qsizetype(list.size()));
    // An element that does not parse throws out of the loop, so a caller gets no partial list.
    for (const Json &element : list)
        updates.append(RavikUpdate::parse(element));
    return updates;
}

QStringList catalogueVersions(const Json &list)
{
    QStringList versions;
    for (const Json &element : list) {
        if (!element.is_string())
            throw Failure::bare(QStringLiteral("Invalid firmware version %1: expected a text").arg(toObjectText(element)));
        versions << toQString(element);
    }
    return versions;
}

} // namespace ravikhub
