#pragma once

#include <QString>
#include <QStringView>

#include <functional>

namespace ravikhub {

/// Outside text (a device's host name, a server's message, an answer's body) made safe to
/// print on a terminal or in a line-per-record stream: every character that a terminal
/// would act on instead of showing is written as a visible escape.
///
/// - C0 controls (U+0000-U+001F), DEL (U+007F) and C1 controls (U+0080-U+009F) become
///   `\xHH` with two lower-case hex digits: ESC is `\x1b`, CR `\x0d`, LF `\x0a`, TAB `\x09`.
/// - A lone UTF-16 surrogate becomes `\uHHHH` (four lower-case hex digits).
/// - The bidirectional controls (`isBidiControl`) become `\uHHHH` too: a U+202E in a host
///   name would show the rest of the line, or of a CSV row, reversed.
/// - Everything else is kept as it is, the backslash included: text without those
///   characters comes back unchanged.
QString visibleText(QStringView text);

/// The characters that change the display order of the text around them (ALM, LRM, RLM,
/// the embeddings and overrides, the isolates). Other invisible format characters, such as
/// the zero-width non-joiner of Persian words, are ordinary text.
constexpr bool isBidiControl(char16_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

/// A stream of single lines on standard output that tests can redirect. Each line is one
/// record: control characters in it are escaped (see visibleText), so outside text inside a
/// line can neither start a second line nor drive the terminal.
class StdoutLines {
public:
    using Sink = std::function<void(const QString &line)>;

    void setSink(Sink sink) { m_sink = std::move(sink); }
    /// Writes the line, escaped, with a newline and flushes, or hands the escaped line to the sink.
    void print(const QString &line) const;

private:
    Sink m_sink;
};

/// The two line streams of the program, each standard output unless a test (or the agent's
/// own writer) sets a sink; like `StdoutLines`, each line is escaped.
///
/// The monitoring agent's lines: a device string or a server message quoted in a line never
/// makes a second line.
void setAgentOutputSink(StdoutLines::Sink sink);
void agentPrint(const QString &line);
/// The failures of background activities, each printed as an unhandled-error line.
void setUnhandledErrorSink(StdoutLines::Sink sink);
void reportUnhandledError(const QString &text);

} // namespace ravikhub
