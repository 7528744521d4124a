#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace ravikhub {

using Json = nlohmann::ordered_json;

/// Writes a parsed value the way failure texts quote it: objects as {member: value, ...},
/// lists as [a, b], texts without quotes, null as null.
QString toObjectText(const Json &value);

/// Compact JSON text with members in insertion order.
QByteArray toCompactJson(const Json &value);

/// Parses JSON text; throws a failure carrying the parser's message when the text is not JSON.
Json parseJson(const QByteArray &text);

/// Reads a member that must be absent, null or a text. Throws when it holds anything else.
std::optional<QString> optionalText(const Json &object, const char *member);

QString toQString(const Json &text);

} // namespace ravikhub
