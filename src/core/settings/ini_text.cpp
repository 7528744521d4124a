/*
 * Finds one key in the [General] part of an INI text and decodes its value. The scan works on raw
 * bytes line by line and hands what follows the first equals sign to the decoder, which resolves
 * quotes and escapes into UTF-8 bytes before converting them to text once.
 */
#include "core/settings/ini_text.h"

#include <QList>

#include <cctype>

namespace ravikhub {

QString decodeIniText(const QByteArray &raw)
{
    // Only blanks outside quotes go here; the quotes are still in place, so " a " in quotes keeps
    // its spaces.
    const QByteArray text = raw.trimmed();
    QByteArray out;
    out.reserve(text.size());
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char e = text[++i];
        switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'x': {
            // Hexadecimal code point, as QSettings writes a control character; at most 4 digits.
            uint code = 0;
            int digits = 0;
            while (digits < 4 && i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                // For \x41 the code goes 0, 4, then 4 * 16 + 1 = 65, which is "A".
                code = code * 16 + uint(QByteArray(1, text[++i]).toUInt(nullptr, 16));
                ++digits;
            }
            // Added as UTF-8 because the whole buffer is decoded as UTF-8 at the end; a raw byte
            // above 127 would not survive that.
            out += QString(QChar(char16_t(code))).toUtf8();
            break;
        }
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
            uint code = uint(e - '0');
            int digits = 1;
            while (digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
                code = code * 8 + uint(text[++i] - '0');
                ++digits;
            }
            out += QString(QChar(char16_t(code))).toUtf8();
            break;
        }
        default: out += e; break; // \\, \", \' and \? stand for the character itself
        }
    }
    QString decoded = QString::fromUtf8(out);
    // Drops one of the two signs: "@@home" becomes "@home".
    if (decoded.startsWith(QLatin1String("@@")))
        decoded.remove(0, 1);
    return decoded;
}

std::optional<QString> iniGeneralText(const QByteArray &contents, const QString &key)
{
    const QByteArray name = key.toUtf8();
    bool general = true; // keys before any section header belong to [General] as well
    std::optional<QString> found;
    for (QByteArray line : contents.split('\n')) {
        // Also removes the CR of a CRLF line end.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            general = line.compare("[General]", Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // `eq` is -1 without an equals sign and 0 without a key; neither kind of line can match.
        if (!general || eq <= 0 || line.left(eq).trimmed() != name)
            continue;
        found = decodeIniText(line.mid(eq + 1)); // the last one wins, as in QSettings
    }
    return found;
}

} // namespace ravikhub
