#include "core/settings/credentials_directory.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravikhub {

std::optional<QString> readSecretFile(const QString &path, bool ownerOnly, QString *why, bool *missing)
{
    const auto fail = [&](const QString &text) -> std::optional<QString> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    // Opened without waiting: a FIFO or a device would hold the open for good. What was
    // opened is then checked to be a plain file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT && missing)
        *missing = true;
    if (fd < 0)
        return fail(errno == ENOENT ? QStringLiteral("no such file") : QStringLiteral("cannot be read"));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(QStringLiteral("cannot be read"));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return fail(QStringLiteral("not a regular file"));
    if (ownerOnly && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return fail(QStringLiteral("open to other users (mode ") + QString::number(info.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'))
                    + QStringLiteral("): make it readable by its owner only (chmod 600)"));
    // One byte past the bound tells a file that is too large, even one that grows meanwhile.
    QByteArray bytes = file.read(kMaxSecretFileSize + 1);
    if (bytes.size() > kMaxSecretFileSize)
        return fail(QStringLiteral("larger than ") + QString::number(kMaxSecretFileSize) + QStringLiteral(" bytes"));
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

    QString why;
    bool missing = false;
    std::optional<QString> text = readSecretFile(m_path + QLatin1Char('/') + name, false, &why, &missing);
    // An absent file gets a fixed reason, as in "Credential api_key: not given"; other failures
    // keep the reader's own.
    if (!text)
        return fail(missing ? QStringLiteral("not given") : why);
    return text;
}

} // namespace ravikhub
