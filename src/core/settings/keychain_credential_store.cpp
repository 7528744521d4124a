#include "core/settings/keychain_credential_store.h"

#include <QCoroSignal>
#include <QDebug>

namespace ravikhub {

KeychainCredentialStore::KeychainCredentialStore(const QString &serviceName, std::chrono::milliseconds timeout, Warning warning)
    : m_serviceName(serviceName), m_timeout(timeout), m_warning(std::move(warning))
{
}

void KeychainCredentialStore::warn(const QString &text) const
{
    if (m_warning)
        m_warning(text);
    else
        qWarning().noquote() << text;
}

// The job is not auto-deleted while we wait, so that it is still alive when the queued
// resumption reads its result; once finished it goes on a later turn. A job that times out
// is left to delete itself whenever QtKeychain finally finishes it (it may still be queued or
// in flight inside the library, so it must not be deleted under its feet).
QCoro::Task<std::optional<QKeychain::Error>> KeychainCredentialStore::run(QKeychain::Job *job,
                                                                        const char *what, QString key,
                                                                        QKeychain::Error answer)
{
    job->setKey(key);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // qCoro() is eager: the connection to finished() exists before start() is called.
    auto finished = qCoro(job, &QKeychain::Job::finished, m_timeout);
    job->start();
    const auto result = co_await std::move(finished);
    const QString operation = QStringLiteral("Credential store: %1 %2").arg(QLatin1String(what), key);
    if (!result.has_value()) {
        job->setAutoDelete(true);
        warn(operation + QStringLiteral(" timed out"));
        co_return std::nullopt;
    }
    job->deleteLater();
    const QKeychain::Error error = job->error();
    // The key names an entry; the error text comes from the backend and carries no secret.
    if (error != QKeychain::NoError && error != answer)
        warn(operation + QStringLiteral(" failed: ") + job->errorString());
    co_return error;
}

QCoro::Task<CredentialRead> KeychainCredentialStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_serviceName);
    QCoro::Task<std::optional<QKeychain::Error>> ran = run(job, "reading", key, QKeychain::EntryNotFound);
    const std::optional<QKeychain::Error> error = co_await std::move(ran);
    if (error == QKeychain::NoError)
        co_return CredentialRead::found(job->textData());
    if (error == QKeychain::EntryNotFound)
        co_return CredentialRead::notFound();
    co_return CredentialRead::unavailable();
}

QCoro::Task<bool> KeychainCredentialStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_serviceName);
    job->setTextData(value);
    QCoro::Task<std::optional<QKeychain::Error>> ran = run(job, "writing", key);
    co_return co_await std::move(ran) == QKeychain::NoError;
}

QCoro::Task<bool> KeychainCredentialStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_serviceName);
    // An entry that is not there is as good as removed.
    QCoro::Task<std::optional<QKeychain::Error>> ran = run(job, "removing", key, QKeychain::EntryNotFound);
    const std::optional<QKeychain::Error> error = co_await std::move(ran);
    co_return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

} // namespace ravikhub
