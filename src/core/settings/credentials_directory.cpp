#include "core/settings/credentials_directory.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravikhub {

CredentialsDirectory CredentialsDirectory::fromEnvironment(const QProcessEnvironment &environment)
{
    return CredentialsDirectory(environment.value(QStringLiteral("CREDENTIALS_DIRECTORY")));
}

std::optional<QString> CredentialsDirectory::read(const QString &name, QString *error) const
{
    const auto fail = [&](const QString &why) -> std::optional<QString> {
        if (error)
            *error = QStringLiteral("Credential ") + name + QStringLiteral(": ") + why;
        return std::nullopt;
    };
    if (!isAvailable())
        return fail(QStringLiteral("no credentials directory (CREDENTIALS_DIRECTORY is not set)"));
    // Names are the program's own; a separator would leave the directory.
    Q_ASSERT(!name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String("..") && name != QLatin1String("."));

    const QByteArray path = QFile::encodeName(m_path + QLatin1Char('/') + name);
    // Opened without waiting: a FIFO or a device in the directory would hold the open (and
    // the agent's start) for good. What was opened is then checked to be a plain file.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(errno == ENOENT ? QStringLiteral("not given") : QStringLiteral("cannot be read"));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(QStringLiteral("cannot be read"));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return fail(QStringLiteral("not a regular file"));
    // One byte past the bound tells a file that is too large, even one that grows meanwhile.
    QByteArray bytes = file.read(kMaxSize + 1);
    if (bytes.size() > kMaxSize)
        return fail(QStringLiteral("larger than %1 bytes").arg(kMaxSize));
    // Editors end the last line with LF or, on Windows, CRLF: neither is part of the secret.
    if (bytes.endsWith("\r\n"))
        bytes.chop(2);
    else if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (std::any_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7f; }))
        return fail(QStringLiteral("holds a control character"));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return fail(QStringLiteral("not UTF-8 text"));
    if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x80 && c.unicode() <= 0x9f; }))
        return fail(QStringLiteral("holds a control character"));
    return text;
}

} // namespace ravikhub
