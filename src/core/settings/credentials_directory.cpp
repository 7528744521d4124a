#include "core/settings/credentials_directory.h"

#include <QFile>
#include <QStringDecoder>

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

    QFile file(m_path + QLatin1Char('/') + name);
    if (!file.exists())
        return fail(QStringLiteral("not given"));
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot be read"));
    // One byte past the bound tells a file that is too large, even one that grows meanwhile.
    QByteArray bytes = file.read(kMaxSize + 1);
    if (bytes.size() > kMaxSize)
        return fail(QStringLiteral("larger than %1 bytes").arg(kMaxSize));
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return fail(QStringLiteral("not UTF-8 text"));
    return text;
}

} // namespace ravikhub
