/*
 * Turns a credential name into the text of one file inside a single directory, whose path can be
 * taken from a process environment. A failed read gives none and, when the caller passed a string
 * for it, a reason.
 */
#include "core/settings/credentials_directory.h"

namespace ravikhub {

CredentialsDirectory CredentialsDirectory::fromEnvironment(const QProcessEnvironment &environment)
{
    // An unset variable gives an empty path, which `read` refuses before it touches the disk.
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
