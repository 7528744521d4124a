#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ravikhub {

/// One INI value decoded the way QSettings writes text (quoted parts, backslash escapes,
/// "@@" for a leading "@"), except that a comma outside quotes is text, never a list
/// separator: a secret is one text, and "a,b" must not come back as "a, b".
QString decodeIniText(const QByteArray &raw);

/// The value of `key` in the [General] part of the INI text `contents`, decoded as text; none
/// when the key is not there. The last of several lines for the key wins, as in QSettings.
std::optional<QString> iniGeneralText(const QByteArray &contents, const QString &key);

} // namespace ravikhub
