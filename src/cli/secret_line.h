#pragma once

#include <QByteArray>
#include <QIODevice>

#include <optional>

namespace ravikhub::cli {

/// One line of `input` without its line end; none at the input's end. A line longer than
/// `limit` bytes is cut there, and `tooLong` set.
std::optional<QByteArray> readSecretLine(QIODevice &input, qint64 limit, bool *tooLong);

} // namespace ravikhub::cli
