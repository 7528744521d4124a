#include "core/settings/keychain_credential_store.h"

#include <QCoroSignal>
#include <QDebug>

#include <qt6keychain/keychain.h>

namespace ravikhub {

namespace {

// The key names an entry; the error text comes from the backend and carries no secret.
QString failed(const char *what, const QString &key, const QKeychain::Job &job)
{
    return QStringLiteral("Credential store: ") + QLatin1String(what) + QLatin1Char(' ') + key + QStringLiteral(" failed: ")
           + job.errorString();
}

} // namespace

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
// resumption reads its result; once finished it goes on a later turn, after the caller has
// read it. A job that times out is left to delete itself whenever QtKeychain finally finishes
// it (it may still be queued or in flight inside the library, so it must not be deleted under
// its feet).
QCoro::Task<bool> KeychainCredentialStore::run(QKeychain::Job *job, const char *what, QString key)
{
    job->setKey(key);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // qCoro() is eager: the connection to finished() exists before start() is called.
    auto finished = qCoro(job, &QKeychain::Job::finished, m_timeout);
    job->start();
    const auto result = co_await std::move(finished);
    if (!result.has_value()) {
        job->setAutoDelete(true);
        warn(QStringLiteral("Credential store: ") + QLatin1String(what) + QLatin1Char(' ') + key + QStringLiteral(" timed out"));
        co_return false;
    }
    job->deleteLater();
    co_return true;
}

QCoro::Task<CredentialRead> KeychainCredentialStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_serviceName);
    QCoro::Task<bool> ran = run(job, "reading", key);
    if (!co_await std::move(ran))
        co_return CredentialRead::unavailable();
    switch (job->error()) {
    case QKeychain::NoError:
        co_return CredentialRead::found(job->textData());
    case QKeychain::EntryNotFound:
        co_return CredentialRead::notFound();
    default:
        warn(failed("reading", key, *job));
        co_return CredentialRead::unavailable();
    }
}

QCoro::Task<bool> KeychainCredentialStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_serviceName);
    job->setTextData(value);
    QCoro::Task<bool> ran = run(job, "writing", key);
    if (!co_await std::move(ran))
        co_return false;
    if (job->error() != QKeychain::NoError) {
        warn(failed("writing", key, *job));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> KeychainCredentialStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_serviceName);
    QCoro::Task<bool> ran = run(job, "removing", key);
    if (!co_await std::move(ran))
        co_return false;
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        warn(failed("removing", key, *job));
        co_return false;
    }
    co_return true;
}

} // namespace ravikhub
