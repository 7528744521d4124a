#include "core/settings/keychain_credential_store.h"

#include <QCoroSignal>
#include <QDebug>

#include <qt6keychain/keychain.h>

namespace ravikhub {

namespace {

// Starts `job` and waits, at most `timeout`, for it to finish. Returns false when it
// did not finish in time.
//
// The job is not auto-deleted while we wait, so that it is still alive when the queued
// resumption reads its result; the caller deletes it. A job that times out is left to
// delete itself whenever QtKeychain finally finishes it (it may still be queued or in
// flight inside the library, so it must not be deleted under its feet).
QCoro::Task<bool> runJob(QKeychain::Job *job, std::chrono::milliseconds timeout)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // qCoro() is eager: the connection to finished() exists before start() is called.
    auto finished = qCoro(job, &QKeychain::Job::finished, timeout);
    job->start();
    const auto result = co_await std::move(finished);
    if (!result.has_value()) {
        job->setAutoDelete(true);
        co_return false;
    }
    co_return true;
}

struct JobDeleter {
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

template <class JobType>
using JobPtr = std::unique_ptr<JobType, JobDeleter>;

// The key names an entry; the error text comes from the backend and carries no secret.
QString failed(const char *what, const QString &key, const QKeychain::Job &job)
{
    return QStringLiteral("Credential store: ") + QLatin1String(what) + QLatin1Char(' ') + key + QStringLiteral(" failed: ")
           + job.errorString();
}

QString timedOut(const char *what, const QString &key)
{
    return QStringLiteral("Credential store: ") + QLatin1String(what) + QLatin1Char(' ') + key + QStringLiteral(" timed out");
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

QCoro::Task<CredentialRead> KeychainCredentialStore::read(QString key)
{
    auto *raw = new QKeychain::ReadPasswordJob(m_serviceName);
    raw->setKey(key);
    if (!co_await runJob(raw, m_timeout)) {
        warn(timedOut("reading", key));
        co_return CredentialRead::unavailable();
    }
    JobPtr<QKeychain::ReadPasswordJob> job(raw);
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
    auto *raw = new QKeychain::WritePasswordJob(m_serviceName);
    raw->setKey(key);
    raw->setTextData(value);
    if (!co_await runJob(raw, m_timeout)) {
        warn(timedOut("writing", key));
        co_return false;
    }
    JobPtr<QKeychain::WritePasswordJob> job(raw);
    if (job->error() != QKeychain::NoError) {
        warn(failed("writing", key, *job));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> KeychainCredentialStore::remove(QString key)
{
    auto *raw = new QKeychain::DeletePasswordJob(m_serviceName);
    raw->setKey(key);
    if (!co_await runJob(raw, m_timeout)) {
        warn(timedOut("removing", key));
        co_return false;
    }
    JobPtr<QKeychain::DeletePasswordJob> job(raw);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        warn(failed("removing", key, *job));
        co_return false;
    }
    co_return true;
}

} // namespace ravikhub
