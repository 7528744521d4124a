#pragma once

#include <QString>

#include <exception>
#include <string>

namespace ravikhub {

/// The failure of an asynchronous operation. Most failures are written into messages as
/// "Exception: " followed by their message; a few (transport and parse errors, texts that
/// a peer is shown as they are) are written bare.
class Failure : public std::exception {
public:
    /// What kind of failure an exchange with a peer ended in, for callers that react to the
    /// kind rather than the text.
    enum class Cause { Other, Transport, TimedOut, TooLarge };

    /// A failure written as "Exception: " + message.
    static Failure exception(const QString &message) { return Failure(message, true, Cause::Other); }
    /// A failure written as its message alone.
    static Failure bare(const QString &message, Cause cause = Cause::Other) { return Failure(message, false, cause); }

    Cause cause() const { return m_cause; }
    /// The text used wherever the failure is written into a message.
    QString text() const { return m_prefixed ? QStringLiteral("Exception: ") + m_message : m_message; }

    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Failure(const QString &message, bool prefixed, Cause cause)
        : m_message(message), m_prefixed(prefixed), m_cause(cause), m_what(text().toStdString()) {}

    QString m_message;
    bool m_prefixed;
    Cause m_cause;
    std::string m_what;
};

/// The text of any caught exception as it is written into messages.
inline QString failureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure &f) {
        return f.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace ravikhub
