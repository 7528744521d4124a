#pragma once

#include <QByteArray>

#include <optional>

#include <termios.h>

namespace ravikhub::cli {

/// A terminal that reads a password unseen. While it lives the terminal on `fd` shows no
/// typed character and takes the interrupt key (Ctrl-C) as a key rather than a signal, so
/// that an interrupt cannot end the program with the terminal left silent; the terminal's
/// settings come back when it goes.
class SilentTerminal {
public:
    /// Whether `fd` is a terminal whose settings could be changed: otherwise use nothing else.
    explicit SilentTerminal(int fd);
    ~SilentTerminal();
    SilentTerminal(const SilentTerminal &) = delete;
    SilentTerminal &operator=(const SilentTerminal &) = delete;

    bool isSilent() const { return m_changed; }

    enum class LineEnd { Entered, EndOfInput, Interrupted };
    /// One line as typed, with the terminal's erase and kill keys at work; a line longer than
    /// `limit` bytes sets `tooLong` (the rest is still read, up to the line end).
    LineEnd readLine(QByteArray &line, qsizetype limit, bool *tooLong);

private:
    int m_fd;
    bool m_changed = false;
    termios m_saved{};
};

} // namespace ravikhub::cli
