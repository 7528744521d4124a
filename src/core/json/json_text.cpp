#include "core/json/json_text.h"

#include "core/log/visible_text.h"

#include "core/async/failure.h"

#include <QStringList>

#include <algorithm>

namespace ravikhub {

// The value must hold a string; get_ref throws a type error for anything else.
QString toQString(const Json &text)
{
    return QString::fromStdString(text.get_ref<const std::string &>());
}

namespace {
// `depth` is the number of containers around the value. The outermost has 0, so 64 levels are
// written out and a container on the 65th becomes an ellipsis. {"a":[1,"x"]} gives {a: [1, x]}.
QString objectText(const Json &value, int depth)
{
    switch (value.type()) {
    case Json::value_t::object: {
        if (depth >= kMaxJsonDepth)
            return QStringLiteral("{…}");
        QStringList parts;
        for (const auto &[key, member] : value.items())
            parts << QString::fromStdString(key) + QStringLiteral(": ") + objectText(member, depth + 1);
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case Json::value_t::array: {
        if (depth >= kMaxJsonDepth)
            return QStringLiteral("[…]");
        QStringList parts;
        for (const auto &element : value)
            parts << objectText(element, depth + 1);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Json::value_t::string:
        return toQString(value);
    case Json::value_t::null:
    case Json::value_t::discarded:
        return QStringLiteral("null");
    default:
        return QString::fromStdString(value.dump());
    }
}
} // namespace

QString toObjectText(const Json &value)
{
    return objectText(value, 0);
}

QByteArray toCompactJson(const Json &value)
{
    // Indent -1 keeps everything on one line. Invalid UTF-8 in a string is replaced, where the
    // default handler would throw.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString toTerminalJson(const Json &value)
{
    // C0 controls are escaped by the dump; DEL, C1 and the bidirectional controls can only
    // stand inside strings, where \uXXXX means the same character.
    const QString text = QString::fromUtf8(toCompactJson(value));
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if ((c.unicode() >= 0x7f && c.unicode() <= 0x9f) || isBidiControl(c.unicode()))
            out += QStringLiteral("\\u") + QString::number(c.unicode(), 16).rightJustified(4, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

namespace {

/// Calls `visit` with every character of `text` outside its strings (escapes included) until
/// it returns false; whether it never did.
template <typename Visit> bool forEachOutsideStrings(QByteArrayView text, Visit visit)
{
    // In "a\"b" the backslash sets `escaped`, so the quote after it is passed over and the string
    // stays open. A string that is never closed hides the rest of the text from `visit`.
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (!visit(c)) {
            return false;
        }
    }
    return true;
}

// Whether the arrays and objects of `text` nest no deeper than kMaxJsonDepth; it does not
// check that the text is JSON.
bool jsonDepthWithin(QByteArrayView text)
{
    int depth = 0;
    return forEachOutsideStrings(text, [&depth](char c) {
        if (c == '[' || c == '{')
            return ++depth <= kMaxJsonDepth;
        if (c == ']' || c == '}')
            --depth; // an unbalanced text is the parser's to refuse
        return true;
    });
}

} // namespace

qsizetype jsonElementCount(QByteArrayView text)
{
    // Each opening bracket and comma adds one: [1,2,{"a":3}] counts 4 and decodes to 5 values, the
    // two containers included.
    qsizetype count = 0;
    forEachOutsideStrings(text, [&count](char c) {
        count += c == '[' || c == '{' || c == ',';
        return true;
    });
    return count;
}

std::optional<Json> tryParseJson(QByteArrayView text)
{
    if (!jsonDepthWithin(text))
        return std::nullopt;
    // With exceptions switched off, malformed text yields a discarded value instead of a throw.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

Json parseJson(const QByteArray &text)
{
    // Checked before parsing: the parser itself copes, but every later walk recurses.
    if (!jsonDepthWithin(text))
        throw Failure::bare(QStringLiteral("FormatException: JSON nested deeper than %1 levels").arg(kMaxJsonDepth));
    // The parser's own message quotes the text it last read, which may be a secret.
    try {
        return Json::parse(text.constBegin(), text.constEnd());
    } catch (const Json::parse_error &e) {
        // At an unexpected end the parser's position lies one past the last byte, hence the
        // minimum: "[1" is reported at byte 2 of 2, not 3.
        throw Failure::bare(QStringLiteral("FormatException: not valid JSON (at byte %1 of %2)")
                                .arg(QString::number(std::min<qsizetype>(qsizetype(e.byte), text.size())), QString::number(text.size())));
    } catch (const Json::exception &) {
        // Errors such as a number too large for a double carry no byte position.
        throw Failure::bare(QStringLiteral("FormatException: not valid JSON"));
    }
}

std::optional<QString> optionalText(const Json &object, const char *member)
{
    // On a value that is not an object, find returns end(), so the result is none rather than a
    // failure.
    const auto it = object.find(member);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw Failure::bare(QStringLiteral("type '%1' is not a subtype of type 'String?' (member \"%2\")")
                                .arg(QString::fromUtf8(it->type_name()), QString::fromUtf8(member)));
    return toQString(*it);
}

} // namespace ravikhub
