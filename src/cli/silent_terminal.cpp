/*
 * Switches a terminal to unechoed, key-by-key input and does the line editing that the terminal
 * driver no longer does. The constructor saves the settings, readLine takes its special keys from
 * that saved copy, and the destructor restores it only if the change took effect.
 */
#include "silent_terminal.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace ravikhub::cli {

SilentTerminal::SilentTerminal(int fd) : m_fd(fd)
{
    if (::tcgetattr(m_fd, &m_saved) != 0)
        return;
    termios silent = m_saved;
    // Key by key: in line mode the interrupt key would do nothing until Enter.
    silent.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG);
    // Each read waits for one byte, with no timeout.
    silent.c_cc[VMIN] = 1;
    silent.c_cc[VTIME] = 0;
    // What was typed before the prompt (and echoed) is dropped, not taken as a password.
    m_changed = ::tcsetattr(m_fd, TCSAFLUSH, &silent) == 0;
}

SilentTerminal::~SilentTerminal()
{
    if (m_changed)
        ::tcsetattr(m_fd, TCSANOW, &m_saved);
}

SilentTerminal::LineEnd SilentTerminal::readLine(QByteArray &line, qsizetype limit, bool *tooLong)
{
    // A disabled key becomes -1, which no byte read (0 to 255) can equal.
    const auto key = [this](int index) { return m_saved.c_cc[index] == _POSIX_VDISABLE ? -1 : int(uchar(m_saved.c_cc[index])); };
    const int interrupt = key(VINTR);
    const int endOfInput = key(VEOF);
    const int erase = key(VERASE);
    const int kill = key(VKILL);
    line.clear();
    *tooLong = false;
    for (;;) {
        unsigned char c = 0;
        const ssize_t got = ::read(m_fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // A closed or failing input still hands over what was typed before it.
        if (got <= 0)
            return line.isEmpty() ? LineEnd::EndOfInput : LineEnd::Entered;
        if (c == '\r' || c == '\n') {
            std::fputc('\n', stderr);
            return LineEnd::Entered;
        }
        if (int(c) == interrupt) {
            std::fputc('\n', stderr);
            return LineEnd::Interrupted;
        }
        if (int(c) == endOfInput && line.isEmpty())
            return LineEnd::EndOfInput;
        if (int(c) == erase || c == 0x7f || c == 0x08) {
            // One character back, whatever its length in UTF-8.
            while (!line.isEmpty() && (uchar(line.back()) & 0xc0) == 0x80)
                line.chop(1);
            // The loop took the continuation bytes and this takes the first one: for C3 A9 the
            // loop drops A9, then this drops C3.
            if (!line.isEmpty())
                line.chop(1);
            continue;
        }
        if (int(c) == kill) {
            line.clear();
            continue;
        }
        if (line.size() < limit)
            line.append(char(c));
        else
            *tooLong = true;
    }
}

} // namespace ravikhub::cli
