/*
 * Builds a firmware update from one catalogue object, passing its members through a helper that
 * throws on a wrong one.
 */
#include "core/ravik/ravik_update.h"

#include "core/async/failure.h"

namespace ravikhub {

namespace {
QString requiredText(const Json &object, const char *member)
{
    const auto it = object.find(member);
    // A null or a number is refused under its JSON type name; an empty text passes.
    if (it == object.end() || !it->is_string())
        throw Failure::bare(QStringLiteral("Invalid firmware update %1: member \"%2\" is %3, expected a text")
                                .arg(toObjectText(object), QString::fromLatin1(member),
                                     it == object.end() ? QStringLiteral("missing")
                                                        : QString::fromLatin1(it->type_name())));
    return toQString(*it);
}
} // namespace

RavikUpdate RavikUpdate::parse(const Json &object)
{
    if (!object.is_object())
        throw Failure::bare(QStringLiteral("Invalid firmware update %1: expected an object").arg(toObjectText(object)));
    // Braces evaluate left to right, so of several bad members the first in this order is
    // reported.
    return {requiredText(object, "version"), requiredText(object, "label"), requiredText(object, "url")};
}

} // namespace ravikhub
