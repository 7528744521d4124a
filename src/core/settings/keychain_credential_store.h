#pragma once

#include "core/settings/credential_store.h"

#include <chrono>
#include <functional>
#include <optional>

#include <qt6keychain/keychain.h>

namespace ravikhub {

/// The operating system's credential store through QtKeychain (macOS keychain, Secret
/// Service on Linux, Windows credential vault). Entries live under the service name
/// "RavikHUB" with the setting key as the entry name. QtKeychain's insecure fallback
/// (a plain settings file) is never used.
class KeychainCredentialStore : public CredentialStore {
public:
    static constexpr auto defaultServiceName = "RavikHUB";

    /// Says why an operation failed (the entry's name and the backend's reason, never a value).
    using Warning = std::function<void(const QString &)>;

    /// `timeout` bounds each operation; a store that does not answer in time counts as
    /// unavailable. It is generous because the system may ask the user to unlock the store.
    /// Failures go to `warning`, or to qWarning() without one.
    explicit KeychainCredentialStore(const QString &serviceName = QString::fromLatin1(defaultServiceName),
                                     std::chrono::milliseconds timeout = std::chrono::seconds(60), Warning warning = {});

    QCoro::Task<CredentialRead> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

private:
    QString m_serviceName;
    std::chrono::milliseconds m_timeout;
    Warning m_warning;

    void warn(const QString &text) const;
    /// Starts `job` on `key` and waits, at most the timeout, for it to finish: its error, none
    /// (said) when it did not finish. An error other than `answer` (an answer of the store,
    /// not a failure) is said as well.
    QCoro::Task<std::optional<QKeychain::Error>> run(QKeychain::Job *job, const char *what, QString key,
                                                    QKeychain::Error answer = QKeychain::NoError);
};

} // namespace ravikhub
