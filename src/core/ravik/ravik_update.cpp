/*
 * Turns the body of a catalogue answer into typed lists. catalogueList() parses the text and
 * insists on a JSON array; its result then goes to catalogueUpdates() or catalogueVersions(),
 * which check each element. One wrong element throws and discards the whole answer, so a caller
 * gets a complete list, empty for an empty array, but no partial one.
 */
#include "core/ravik/ravik_update.h"

#include "core/async/failure.h"

namespace ravikhub {

namespace {

QString requiredText(const Json &object, const char *member)
{
    const auto it = object.find(member);
    if (it == object.end() || !it->is_string())
        throw Failure::bare(QStringLiteral("Invalid firmware update %1: member \"%2\" is %3, expected a text")
                                .arg(toObjectText(object), QString::fromLatin1(member),
                                     it == object.end() ? QStringLiteral("missing")
                                                        : QString::fromLatin1(it->type_name())));
    return toQString(*it);
}

RavikUpdate updateFrom(const Json &object)
{
    if (!object.is_object())
        throw Failure::bare(QStringLiteral("Invalid firmware update %1: expected an object").arg(toObjectText(object)));
    // Braces evaluate in order, so with several bad members the failure names the first of
    // version, label and url.
    return {requiredText(object, "version"), requiredText(object, "label"), requiredText(object, "url")};
}

} // namespace

Json catalogueList(const QByteArray &body, const QUrl &url)
{
    Json list = parseJson(body);
    // Both texts go into one arg() call: with chained calls the "%1" of an escape such as "%1F" in
    // the URL would be taken for a place marker.
    if (!list.is_array())
        throw Failure::bare(QStringLiteral("Invalid catalogue answer from %1: expected a list, got %2")
                                .arg(url.toString(QUrl::FullyEncoded), toObjectText(list)));
    return list;
}

QList<RavikUpdate> catalogueUpdates(const Json &list)
{
    QList<RavikUpdate> updates;
    updates.reserve(qsizetype(list.size()));
    for (const Json &element : list)
        updates.append(updateFrom(element));
    return updates;
}

QStringList catalogueVersions(const Json &list)
{
    QStringList versions;
    for (const Json &element : list) {
        // A number such as 2.1 is refused, not converted.
        if (!element.is_string())
            throw Failure::bare(QStringLiteral("Invalid firmware version %1: expected a text").arg(toObjectText(element)));
        versions << toQString(element);
    }
    return versions;
}

} // namespace ravikhub
