#include "core/monitor/miner_fields.h"

#include "core/log/secret_mask.h"
#include "core/log/visible_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace ravikhub {

namespace {

// `token` as an index below `size`: digits only, no leading zero but "0" itself.
std::optional<std::size_t> arrayIndex(const std::string &token, std::size_t size)
{
    if (token.empty() || (token.size() > 1 && token[0] == '0'))
        return std::nullopt;
    std::size_t index = 0;
    const char *end = token.data() + token.size();
    const auto read = std::from_chars(token.data(), end, index); // no sign; too large is an error
    if (read.ec != std::errc() || read.ptr != end || index >= size)
        return std::nullopt;
    return index;
}

// Calls `visit` with each reference token, unescaped, until it returns false; false when the
// pointer is not one (it does not start with "/", or a "~" is not followed by "0" or "1").
template <class Visit>
bool forEachToken(std::string_view pointer, Visit &&visit)
{
    if (!pointer.empty() && pointer[0] != '/')
        return false;
    std::string token;
    std::size_t at = 0;
    while (at < pointer.size()) {
        ++at; // the "/"
        token.clear();
        while (at < pointer.size() && pointer[at] != '/') {
            const char c = pointer[at++];
            if (c != '~') {
                token.push_back(c);
                continue;
            }
            if (at >= pointer.size() || (pointer[at] != '0' && pointer[at] != '1'))
                return false;
            token.push_back(pointer[at++] == '0' ? '~' : '/');
        }
        if (!visit(token))
            return true;
    }
    return true;
}

// Whether a reference token of `pointer` names a member that holds a secret: such a value is
// neither shown nor exported.
bool pointerNamesSecret(std::string_view pointer)
{
    bool secret = false;
    forEachToken(pointer, [&](const std::string &token) {
        secret = isSecretMemberName(token);
        return !secret;
    });
    return secret;
}

} // namespace

bool isJsonPointer(std::string_view pointer)
{
    return forEachToken(pointer, [](const std::string &) { return true; });
}

const Json *evaluateJsonPointer(const Json &root, std::string_view pointer)
{
    const Json *at = &root;
    const bool valid = forEachToken(pointer, [&](const std::string &token) {
        if (at->is_object()) {
            const auto member = at->find(token);
            at = member == at->end() ? nullptr : &*member;
        } else if (at->is_array()) {
            const std::optional<std::size_t> index = arrayIndex(token, at->size());
            at = index ? &(*at)[*index] : nullptr;
        } else {
            at = nullptr;
        }
        return at != nullptr;
    });
    return valid ? at : nullptr;
}

QString minerFieldsProblem(const QList<MinerField> &fields)
{
    if (fields.size() > kMaxMinerFields)
        return QStringLiteral("more than %1 fields").arg(kMaxMinerFields);
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const MinerField &field = fields[i];
        const QString which = QStringLiteral("field %1: ").arg(i + 1);
        if (field.label.trimmed().isEmpty() || field.label.size() > kMaxMinerFieldLabel)
            return which + QStringLiteral("its label must have 1 to %1 characters").arg(kMaxMinerFieldLabel);
        // A label is a heading and a metric's label value: no character a line would act on.
        if (visibleText(field.label) != field.label)
            return which + QStringLiteral("its label holds a control character");
        for (qsizetype j = 0; j < i; ++j) {
            // Two series of one miner may not carry the same label.
            if (fields[j].label == field.label)
                return which + QStringLiteral("its label is that of field %1").arg(j + 1);
        }
        if (field.pointer.size() > kMaxMinerFieldPointer)
            return which + QStringLiteral("its pointer is longer than %1 characters").arg(kMaxMinerFieldPointer);
        if (!isJsonPointer(field.pointer.toStdString()))
            return which + QStringLiteral("its pointer is not a JSON pointer (it starts with \"/\"; \"~\" only as \"~0\" or \"~1\")");
    }
    return {};
}

QByteArray minerFieldsText(const QList<MinerField> &fields)
{
    Json list = Json::array();
    for (const MinerField &field : fields)
        list.push_back(Json{{"label", field.label.toStdString()},
                            {"pointer", field.pointer.toStdString()},
                            {"source", field.source == MinerField::Source::info ? "info" : "summary"}});
    return toCompactJson(list);
}

std::optional<QList<MinerField>> parseMinerFields(QByteArrayView text, QString *error)
{
    const auto fail = [&](const QString &why) -> std::optional<QList<MinerField>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const std::optional<Json> parsed = tryParseJson(text);
    if (!parsed || !parsed->is_array())
        return fail(QStringLiteral("not a JSON list"));
    if (parsed->size() > std::size_t(kMaxMinerFields))
        return fail(QStringLiteral("more than %1 fields").arg(kMaxMinerFields));
    QList<MinerField> fields;
    for (const Json &entry : *parsed) {
        const auto member = [&](const char *name) -> const Json * {
            if (!entry.is_object())
                return nullptr;
            const auto found = entry.find(name);
            return found != entry.end() && found->is_string() ? &*found : nullptr;
        };
        const Json *label = member("label");
        const Json *pointer = member("pointer");
        const Json *source = member("source");
        if (!label || !pointer || !source || (*source != "info" && *source != "summary"))
            return fail(QStringLiteral("field %1: not {\"label\", \"pointer\", \"source\": \"info\" or \"summary\"}")
                            .arg(fields.size() + 1));
        fields.append(MinerField{QString::fromStdString(label->get<std::string>()),
                                 QString::fromStdString(pointer->get<std::string>()),
                                 *source == "info" ? MinerField::Source::info : MinerField::Source::summary});
    }
    if (const QString problem = minerFieldsProblem(fields); !problem.isEmpty())
        return fail(problem);
    return fields;
}

const Json *minerFieldValue(const MinerField &field, const Json &info, const Json &summary)
{
    return evaluateJsonPointer(field.source == MinerField::Source::info ? info : summary, field.pointer.toStdString());
}

std::optional<QString> minerFieldCellText(const MinerField &field, const Json *value)
{
    if (!value)
        return std::nullopt;
    if (pointerNamesSecret(field.pointer.toStdString()))
        return QString::fromLatin1(kSecretMask);
    if (value->is_string())
        return visibleText(QString::fromStdString(value->get<std::string>()));
    if (!value->is_structured())
        return QString::fromUtf8(toCompactJson(*value));
    Json masked = *value;
    maskSecretMembers(masked, kSecretMask);
    QString text = toTerminalJson(masked);
    if (text.size() > kMaxMinerFieldCell) {
        // Never half of a surrogate pair.
        const qsizetype cut = text[kMaxMinerFieldCell - 1].isHighSurrogate() ? kMaxMinerFieldCell - 1 : kMaxMinerFieldCell;
        text = text.left(cut) + QChar(0x2026);
    }
    return text;
}

std::optional<double> minerFieldNumber(const MinerField &field, const Json *value)
{
    if (!value || !value->is_number() || pointerNamesSecret(field.pointer.toStdString()))
        return std::nullopt;
    const double number = value->get<double>();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

} // namespace ravikhub
