#include "core/log/visible_text.h"

#include <cstdio>

namespace ravikhub {

namespace {

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

void appendHex(QString &out, char16_t c, int digits)
{
    static const char hex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += QLatin1Char(hex[(c >> shift) & 0xf]);
}

} // namespace

QString visibleText(QStringView text)
{
    QString out;
    qsizetype copied = 0; // text before this is in `out`
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        const bool control = isControl(c);
        if (!control && !QChar::isSurrogate(c) && !isBidiControl(c))
            continue;
        out += text.sliced(copied, i - copied);
        out += control ? QLatin1String("\\x") : QLatin1String("\\u");
        appendHex(out, c, control ? 2 : 4);
        copied = i + 1;
    }
    if (copied == 0)
        return text.toString(); // nothing to escape: no copy made
    out += text.sliced(copied);
    return out;
}

void StdoutLines::print(const QString &text) const
{
    const QString line = visibleText(text);
    if (m_sink) {
        m_sink(line);
        return;
    }
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

namespace {
StdoutLines &agentLines()
{
    static StdoutLines lines;
    return lines;
}

StdoutLines &unhandledErrors()
{
    static StdoutLines lines;
    return lines;
}
} // namespace

void setAgentOutputSink(StdoutLines::Sink sink)
{
    agentLines().setSink(std::move(sink));
}

void agentPrint(const QString &line)
{
    agentLines().print(line);
}

void setUnhandledErrorSink(StdoutLines::Sink sink)
{
    unhandledErrors().setSink(std::move(sink));
}

void reportUnhandledError(const QString &text)
{
    unhandledErrors().print(QStringLiteral("Unhandled error: ") + text);
}

} // namespace ravikhub
