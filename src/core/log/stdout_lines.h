#pragma once

#include <QString>

#include <functional>

namespace ravikhub {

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

} // namespace ravikhub
