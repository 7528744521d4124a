#include "core/log/visible_text.h"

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

// Index of the first character that needs an escape, or -1.
qsizetype firstToEscape(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (isControl(c) || isBidiControl(c))
            return i;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
                ++i;
            else
                return i;
        } else if (QChar::isLowSurrogate(c)) {
            return i;
        }
    }
    return -1;
}

} // namespace

QString visibleText(QStringView text)
{
    const qsizetype first = firstToEscape(text);
    if (first < 0)
        return text.toString();
    QString out;
    out.reserve(text.size() + 16);
    out += text.first(first);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (isControl(c)) {
            out += QLatin1String("\\x");
            appendHex(out, c, 2);
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            out += text[++i];
        } else if (QChar::isSurrogate(c) || isBidiControl(c)) {
            out += QLatin1String("\\u");
            appendHex(out, c, 4);
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace ravikhub
