#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

/// A fuzz input as a command line: one argument per piece between NUL or LF bytes.
inline QStringList fuzzArguments(const uint8_t *data, size_t size)
{
    QStringList arguments;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    qsizetype start = 0;
    for (qsizetype i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == '\0' || bytes[i] == '\n') {
            arguments << QString::fromUtf8(bytes.mid(start, i - start));
            start = i + 1;
        }
    }
    return arguments;
}
