#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace ravikhub {

using Json = nlohmann::ordered_json;

/// Deepest nesting of arrays and objects accepted in JSON from outside. The values the
/// program exchanges nest a few levels; the walks over them (copy, dump, quoting) recurse.
constexpr int kMaxJsonDepth = 64;

/// Writes a parsed value the way failure texts quote it: objects as {member: value, ...},
/// lists as [a, b], texts without quotes, null as null. Values nested deeper than
/// kMaxJsonDepth are written as "…".
QString toObjectText(const Json &value);

/// Compact JSON text with members in insertion order.
QByteArray toCompactJson(const Json &value);

/// Compact JSON for a terminal: as toCompactJson, with DEL and the C1 controls (which JSON
/// allows raw inside strings) written as \u00XX too, so that no character of the text is
/// one a terminal acts on. The same value as toCompactJson.
QString toTerminalJson(const Json &value);

/// Parses JSON text; throws a failure saying where the text stops being JSON (without quoting
/// any of it) or that it nests deeper than kMaxJsonDepth.
Json parseJson(const QByteArray &text);

/// Parses JSON text; none when it is not JSON or nests deeper than kMaxJsonDepth.
std::optional<Json> tryParseJson(QByteArrayView text);

/// The arrays and objects of `text` and the separators between their members: within a
/// factor of two of the values the text decodes to, counted without decoding. A linear scan
/// that skips strings; it does not check that the text is JSON.
qsizetype jsonElementCount(QByteArrayView text);

/// Reads a member that must be absent, null or a text. Throws when it holds anything else.
std::optional<QString> optionalText(const Json &object, const char *member);

QString toQString(const Json &text);

} // namespace ravikhub
