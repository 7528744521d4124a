#pragma once

#include "core/json/json_text.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <string_view>

namespace ravikhub {

/// One column the operator chose for HUB List (and, when numeric, for the agent's metrics):
/// a JSON pointer (RFC 6901) into a miner's last info or summary answer. Nothing is assumed
/// about the firmware's members: a pointer that finds nothing shows a dash.
struct MinerField {
    enum class Source { info, summary };
    QString label;
    QString pointer;
    Source source = Source::info;

    friend bool operator==(const MinerField &, const MinerField &) = default;
};

inline constexpr qsizetype kMaxMinerFields = 16;
inline constexpr qsizetype kMaxMinerFieldLabel = 64;
inline constexpr qsizetype kMaxMinerFieldPointer = 256;
/// A cell showing an object or a list shows at most this many characters of its compact text.
inline constexpr qsizetype kMaxMinerFieldCell = 120;

/// Whether `pointer` is an RFC 6901 pointer: empty (the whole answer), or reference tokens
/// each after a "/", in which "~" is only ever followed by "0" or "1".
bool isJsonPointer(std::string_view pointer);

/// The value `pointer` refers to in `root`, none when it is not a pointer or finds nothing.
/// An array index is "0" or digits without a leading zero, below the array's size ("-", the
/// element after the last, finds nothing). Never throws.
const Json *evaluateJsonPointer(const Json &root, std::string_view pointer);

/// Why a list of fields cannot be kept, empty when it can: at most `kMaxMinerFields`, each
/// label 1 to `kMaxMinerFieldLabel` characters, without control characters and unlike the others, each pointer valid and at most
/// `kMaxMinerFieldPointer` characters.
QString minerFieldsProblem(const QList<MinerField> &fields);

/// The fields as stored: a JSON list of {"label", "pointer", "source": "info"|"summary"}.
QByteArray minerFieldsText(const QList<MinerField> &fields);

/// The stored text read back; none (and why in `error`, quoting none of it) when it is not
/// such a list or breaks a bound.
std::optional<QList<MinerField>> parseMinerFields(QByteArrayView text, QString *error = nullptr);

/// The value of `field` in the answers, none when it finds nothing.
const Json *minerFieldValue(const MinerField &field, const Json &info, const Json &summary);

/// A field's value as a cell shows it: a text as it is with its control characters escaped,
/// a number or a boolean as written in JSON, an object or a list as its compact text
/// (secret members masked) cut to `kMaxMinerFieldCell` characters; none for nothing found.
std::optional<QString> minerFieldCellText(const MinerField &field, const Json *value);

/// A field's value as a metric: a finite number; none for anything else or a secret.
std::optional<double> minerFieldNumber(const MinerField &field, const Json *value);

} // namespace ravikhub
