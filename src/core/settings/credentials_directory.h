#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace ravikhub {

/// A secret kept in a file of its own holds a key or a password: anything larger is refused.
constexpr qint64 kMaxSecretFileSize = 4096;

/// The text of the secret in the file at `path`, with one trailing LF or CRLF removed. None when
/// the file is missing, not a regular file (a FIFO is never waited on), unreadable, larger than
/// `kMaxSecretFileSize`, not UTF-8, holds any other control character, or, with `ownerOnly`,
/// may be read or written by other users than its owner; then `why` says which (never quoting
/// the content); `missing` is set when there is no such file.
std::optional<QString> readSecretFile(const QString &path, bool ownerOnly, QString *why, bool *missing = nullptr);

/// The secrets systemd hands a service through LoadCredential=: one file per credential in
/// the directory named by CREDENTIALS_DIRECTORY. Their contents never reach a log or an
/// error text.
class CredentialsDirectory {
public:
    /// A credential holds a key or a password: anything larger is refused.
    static constexpr qint64 kMaxSize = kMaxSecretFileSize;
    static inline const QString apiKeyName = QStringLiteral("api_key");
    static inline const QString minerPasswordName = QStringLiteral("miner_password");

    /// An empty path: no credentials.
    explicit CredentialsDirectory(QString path) : m_path(std::move(path)) {}
    /// The directory that CREDENTIALS_DIRECTORY names in `environment`.
    static CredentialsDirectory fromEnvironment(const QProcessEnvironment &environment)
    {
        return CredentialsDirectory(environment.value(QStringLiteral("CREDENTIALS_DIRECTORY")));
    }

    bool isAvailable() const { return !m_path.isEmpty(); }
    const QString &path() const { return m_path; }

    /// The text of the credential `name` (a plain file name) with one trailing LF or CRLF
    /// removed. None when there is no such credential, or it is not a regular file, is
    /// unreadable, larger than `kMaxSize`, not UTF-8 or holds any other control character;
    /// then `error`, when given, says which and why (never quoting the content).
    std::optional<QString> read(const QString &name, QString *error = nullptr) const;

    std::optional<QString> apiKey(QString *error = nullptr) const { return read(apiKeyName, error); }
    std::optional<QString> minerPassword(QString *error = nullptr) const { return read(minerPasswordName, error); }

private:
    QString m_path;
};

} // namespace ravikhub
