#include "core/log/stdout_lines.h"

#include "core/log/visible_text.h"

#include <cstdio>

namespace ravikhub {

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

} // namespace ravikhub
