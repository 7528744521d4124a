#pragma once

#include "core/json/json_text.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <string_view>

namespace ravikhub {

/// Whether a member of that name holds a secret, in a miner's settings ("pass", "pw",
/// "current", "password") or in a server's command ("current_password", "new_password").
bool isSecretMemberName(std::string_view name);

/// What a secret is replaced by where it is printed or logged: answers, exchange records
/// (tokens, credentials) and the agent's lines.
inline constexpr const char *kSecretMask = "********";
/// What a secret is replaced by in the agent's echo of a server message.
inline constexpr const char *kMessageSecretMask = "***";

/// Replaces, at any depth, the value of every member that holds a secret by `mask`.
/// Whether any was found.
bool maskSecretMembers(Json &value, std::string_view mask);

/// The text values of the members of `request` that hold a secret: what an answer to it may
/// echo.
QStringList secretValuesIn(const Json &request);

/// At most this many bytes of a peer's answer are printed: an answer quoted in a line is a
/// clue, not a record.
inline constexpr qsizetype kAnswerExcerptBytes = 512;

/// A peer's answer as printed: its first `kAnswerExcerptBytes` bytes, and how long it was
/// when it is longer.
QString answerExcerpt(QByteArrayView body);

/// Outside text as printed in a line: its first `maxChars` characters, and how long it was
/// when it is longer.
QString textExcerpt(QStringView text, qsizetype maxChars);

/// The answer to a request that carried `secrets`, as printed: when it reads as JSON, every
/// secret member and every occurrence of a secret masked, then bounded as `answerExcerpt`;
/// otherwise not shown at all (in free text a secret can be quoted in any form), only its
/// size. With no secrets, `answerExcerpt`.
QString maskedAnswerExcerpt(QByteArrayView body, const QStringList &secrets);

} // namespace ravikhub
