#pragma once

#include <QString>

#include <functional>

namespace ravikhub {

/// A stream of single lines on standard output that tests can redirect.
class StdoutLines {
public:
    using Sink = std::function<void(const QString &line)>;

    void setSink(Sink sink) { m_sink = std::move(sink); }
    /// Writes the line (a newline is added) and flushes, or hands it to the sink.
    void print(const QString &line) const;

private:
    Sink m_sink;
};

} // namespace ravikhub
