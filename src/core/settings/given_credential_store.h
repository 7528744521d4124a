#pragma once

#include "core/settings/credential_store.h"

#include <QHash>

#include <memory>

namespace ravikhub {

/// Secrets given for one run of a program (a file named on its command line) before those
/// of `fallback`, which takes every write.
class GivenCredentialStore : public CredentialStore {
public:
    GivenCredentialStore(QHash<QString, QString> given, std::shared_ptr<CredentialStore> fallback);

    QCoro::Task<CredentialRead> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

private:
    QHash<QString, QString> m_given;
    std::shared_ptr<CredentialStore> m_fallback;
};

} // namespace ravikhub
