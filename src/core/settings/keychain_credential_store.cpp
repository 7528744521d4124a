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

void warn(const char *what, const QString &key, const QKeychain::Job &job)
{
    // The key names an entry; the error text comes from the backend and carries no secret.
    qWarning().noquote() << "Credential store:" << what << key << "failed:" << job.errorString();
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(const QString &serviceName, std::chrono::milliseconds timeout)
    : m_serviceName(serviceName), m_timeout(timeout)
{
}

QCoro::Task<CredentialRead> KeychainCredentialStore::read(QString key)
{
    auto *raw = new QKeychain::ReadPasswordJob(m_serviceName);
    raw->setKey(key);
    if (!co_await runJob(raw, m_timeout)) {
        qWarning().noquote() << "Credential store: reading" << key << "timed out";
        co_return CredentialRead::unavailable();
    }
    JobPtr<QKeychain::ReadPasswordJob> job(raw);
    switch (job->error()) {
    case QKeychain::NoError:
        co_return CredentialRead::found(job->textData());
    case QKeychain::EntryNotFound:
        co_return CredentialRead::notFound();
    default:
        warn("reading", key, *job);
        co_return CredentialRead::unavailable();
    }
}

QCoro::Task<bool> KeychainCredentialStore::write(QString key, QString value)
{
    auto *raw = new QKeychain::WritePasswordJob(m_serviceName);
    raw->setKey(key);
    raw->setTextData(value);
    if (!co_await runJob(raw, m_timeout)) {
        qWarning().noquote() << "Credential store: writing" << key << "timed out";
        co_return false;
    }
    JobPtr<QKeychain::WritePasswordJob> job(raw);
    if (job->error() != QKeychain::NoError) {
        warn("writing", key, *job);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> KeychainCredentialStore::remove(QString key)
{
    auto *raw = new QKeychain::DeletePasswordJob(m_serviceName);
    raw->setKey(key);
    if (!co_await runJob(raw, m_timeout)) {
        qWarning().noquote() << "Credential store: removing" << key << "timed out";
        co_return false;
    }
    JobPtr<QKeychain::DeletePasswordJob> job(raw);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        warn("removing", key, *job);
        co_return false;
    }
    co_return true;
}

} // namespace ravikhub
