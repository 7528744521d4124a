#pragma once

#include <QString>
#include <QStringView>

namespace ravikhub {

/// Outside text (a device's host name, a server's message, an answer's body) made safe to
/// print on a terminal or in a line-per-record stream: every character that a terminal
/// would act on instead of showing is written as a visible escape.
///
/// - C0 controls (U+0000-U+001F), DEL (U+007F) and C1 controls (U+0080-U+009F) become
///   `\xHH` with two lower-case hex digits: ESC is `\x1b`, CR `\x0d`, LF `\x0a`, TAB `\x09`.
/// - A lone UTF-16 surrogate becomes `\uHHHH` (four lower-case hex digits).
/// - Everything else is kept as it is, the backslash included: text without those
///   characters comes back unchanged.
QString visibleText(QStringView text);

} // namespace ravikhub
