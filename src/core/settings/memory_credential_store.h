#pragma once

#include "core/settings/credential_store.h"

#include <QHash>

#include <optional>

namespace ravikhub {

/// A credential store held in memory, for tests. Every operation completes on a later
/// turn of the event loop, as a real store does. While marked unavailable it refuses every
/// read and write and keeps what it holds.
class MemoryCredentialStore : public CredentialStore {
public:
    QCoro::Task<CredentialRead> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

    void setAvailable(bool available) { m_available = available; }

    /// What the store holds right now, without going through the event loop.
    std::optional<QString> peek(const QString &key) const
    {
        return m_values.contains(key) ? std::optional<QString>(m_values.value(key)) : std::nullopt;
    }
    /// Puts a value in place directly, as if an earlier run had stored it.
    void preset(const QString &key, const QString &value) { m_values.insert(key, value); }
    /// How many writes the store has taken.
    int writeCount() const { return m_writeCount; }

private:
    QHash<QString, QString> m_values;
    bool m_available = true;
    int m_writeCount = 0;
};

} // namespace ravikhub
