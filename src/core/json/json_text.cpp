#include "core/json/json_text.h"

#include "core/async/failure.h"

#include <QStringList>

namespace ravikhub {

QString toQString(const Json &text)
{
    return QString::fromStdString(text.get_ref<const std::string &>());
}

QString toObjectText(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        QStringList parts;
        for (const auto &[key, member] : value.items())
            parts << QString::fromStdString(key) + QStringLiteral(": ") + toObjectText(member);
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case Json::value_t::array: {
        QStringList parts;
        for (const auto &element : value)
            parts << toObjectText(element);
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

QByteArray toCompactJson(const Json &value)
{
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

Json parseJson(const QByteArray &text)
{
    try {
        return Json::parse(text.constBegin(), text.constEnd());
    } catch (const Json::exception &e) {
        throw Failure::bare(QStringLiteral("FormatException: ") + QString::fromUtf8(e.what()));
    }
}

std::optional<QString> optionalText(const Json &object, const char *member)
{
    const auto it = object.find(member);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw Failure::bare(QStringLiteral("type '%1' is not a subtype of type 'String?' (member \"%2\")")
                                .arg(QString::fromUtf8(it->type_name()), QString::fromUtf8(member)));
    return toQString(*it);
}

} // namespace ravikhub
