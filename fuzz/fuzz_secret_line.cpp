// The password lines `ravikhub-cli pools` reads from standard input. First byte: the longest
// password (the command's own 1024, or a small one that reaches the cut with small inputs)
// and how the input comes (a file, or a pipe that hands it over in small pieces); the rest
// is the input.
//
// Each line read must be the input's next line without its line end, or be flagged too long;
// the input's end must come after its last line, never before.

#include "secret_line.h"

#include <QBuffer>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>

using namespace ravikhub;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Standard input from a pipe: sequential, and each read gets what has arrived so far.
class Pipe : public QIODevice {
public:
    Pipe(QByteArray bytes, quint8 seed) : m_bytes(std::move(bytes)), m_state(seed | 1u) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_at + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        m_state = m_state * 1103515245u + 12345u;
        const qint64 n = std::min({maxSize, qint64(1 + (m_state >> 16) % 7), qint64(m_bytes.size() - m_at)});
        std::memcpy(data, m_bytes.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qsizetype m_at = 0;
    quint32 m_state;
};

// The input's lines as the reader should give them: split at LF, one CR before it dropped.
QList<QByteArray> expectedLines(const QByteArray &input)
{
    QList<QByteArray> lines = input.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast(); // the end of the last line, or an empty input
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

void readAll(QIODevice &input, const QByteArray &bytes, qint64 limit)
{
    const QList<QByteArray> expected = expectedLines(bytes);
    qsizetype next = 0;
    for (;;) {
        bool tooLong = false;
        const std::optional<QByteArray> line = cli::readSecretLine(input, limit, &tooLong);
        if (!line) {
            check(next == expected.size());
            return;
        }
        check(next < expected.size());
        check(!line->contains('\n'));
        if (tooLong) {
            // The caller stops here: what follows is the rest of this line.
            check(line->size() > limit && expected[next].size() > limit);
            check(expected[next].startsWith(*line));
            return;
        }
        check(*line == expected[next]);
        ++next;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qint64 limit = (data[0] & 0x80) ? 1024 : (data[0] & 0x3f);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (data[0] & 0x40) {
        Pipe pipe(bytes, data[0]);
        check(pipe.open(QIODevice::ReadOnly));
        readAll(pipe, bytes, limit);
    } else {
        QByteArray copy = bytes;
        QBuffer file(&copy);
        check(file.open(QIODevice::ReadOnly));
        readAll(file, bytes, limit);
    }
    return 0;
}
