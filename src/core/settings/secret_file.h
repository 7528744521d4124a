#pragma once

#include <QString>

#include <optional>

namespace ravikhub {

/// A secret kept in a file of its own holds a key or a password: anything larger is refused.
constexpr qint64 kMaxSecretFileSize = 4096;

/// The text of the secret in the file at `path`, with one trailing LF or CRLF removed. None when
/// the file is missing, not a regular file (a FIFO is never waited on), unreadable, larger than
/// `kMaxSecretFileSize`, not UTF-8, holds any other control character, or, with `ownerOnly`,
/// may be read or written by other users than its owner; then `why` says which (never quoting
/// the content); `missing` is set when there is no such file.
std::optional<QString> readSecretFile(const QString &path, bool ownerOnly, QString *why, bool *missing = nullptr);

} // namespace ravikhub
