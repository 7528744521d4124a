#include "core/log/secret_mask.h"

#include <QStringDecoder>

namespace ravikhub {

namespace {

constexpr std::string_view kMask = kSecretMask;

// Replaces every occurrence of a secret in the answer's texts, names and values alike.
void maskSecretTexts(Json &value, const std::vector<std::string> &secrets)
{
    const auto scrub = [&](std::string text) {
        for (const std::string &secret : secrets)
            for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size()))
                text.replace(at, secret.size(), kMask);
        return text;
    };
    if (value.is_string()) {
        value = scrub(value.get<std::string>());
    } else if (value.is_array()) {
        for (Json &element : value)
            maskSecretTexts(element, secrets);
    } else if (value.is_object()) {
        Json masked = Json::object();
        for (auto &[name, member] : value.items()) {
            maskSecretTexts(member, secrets);
            masked[scrub(name)] = std::move(member);
        }
        value = std::move(masked);
    }
}

} // namespace

bool isSecretMemberName(std::string_view name)
{
    return name == "pass" || name == "pw" || name == "current" || name == "password" || name == "current_password"
        || name == "new_password";
}

bool maskSecretMembers(Json &value, std::string_view mask)
{
    bool found = false;
    if (value.is_object()) {
        for (auto &[name, member] : value.items()) {
            if (isSecretMemberName(name)) {
                member = mask;
                found = true;
            } else {
                found = maskSecretMembers(member, mask) || found;
            }
        }
    } else if (value.is_array()) {
        for (Json &element : value)
            found = maskSecretMembers(element, mask) || found;
    }
    return found;
}

QStringList secretValuesIn(const Json &request)
{
    QStringList secrets;
    if (request.is_object()) {
        for (const auto &[name, member] : request.items()) {
            if (isSecretMemberName(name) && member.is_string())
                secrets << QString::fromStdString(member.get<std::string>());
            else
                secrets << secretValuesIn(member);
        }
    } else if (request.is_array()) {
        for (const Json &element : request)
            secrets << secretValuesIn(element);
    }
    secrets.removeAll(QString());
    return secrets;
}

QString answerExcerpt(QByteArrayView body)
{
    if (body.size() <= kAnswerExcerptBytes)
        return QString::fromUtf8(body);
    // A character cut at the bound is dropped rather than shown as a replacement.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString head = decoder.decode(body.first(kAnswerExcerptBytes));
    return head + QStringLiteral("... (") + QString::number(body.size()) + QStringLiteral(" bytes)");
}

QString textExcerpt(QStringView text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text.toString();
    return text.first(maxChars).toString() + QStringLiteral("... (") + QString::number(text.size()) + QStringLiteral(" characters)");
}

QString maskedAnswerExcerpt(QByteArrayView body, const QStringList &secrets)
{
    if (secrets.isEmpty())
        return answerExcerpt(body);
    std::optional<Json> parsed = tryParseJson(body);
    if (!parsed)
        return QStringLiteral("(an answer of ") + QString::number(body.size())
            + QStringLiteral(" bytes, not shown: the request carried a secret)");
    maskSecretMembers(*parsed, kMask);
    std::vector<std::string> texts;
    for (const QString &secret : secrets)
        texts.push_back(secret.toStdString());
    maskSecretTexts(*parsed, texts);
    return answerExcerpt(toCompactJson(*parsed));
}

} // namespace ravikhub
