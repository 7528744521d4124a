#pragma once

#include <QCoroTask>
#include <QString>

namespace ravikhub {

/// The outcome of reading one secret from a credential store.
struct CredentialRead {
    enum class Status {
        Found,       ///< the store holds a value for the key (in `value`)
        NotFound,    ///< the store answered and holds nothing for the key
        Unavailable, ///< the store could not be asked (locked, missing, refused, timed out)
    };

    Status status = Status::Unavailable;
    QString value;

    static CredentialRead found(const QString &value) { return {Status::Found, value}; }
    static CredentialRead notFound() { return {Status::NotFound, {}}; }
    static CredentialRead unavailable() { return {Status::Unavailable, {}}; }

    bool isFound() const { return status == Status::Found; }
};

/// The operating system's store of secrets, reached asynchronously by key.
///
/// Implementations never fall back to keeping a secret anywhere in clear text: when the
/// store cannot be reached, writes complete with false and reads with `Unavailable`.
/// All operations run on the event loop; the object must outlive the tasks it returns
/// (callers keep it in a shared pointer for that reason).
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    virtual QCoro::Task<CredentialRead> read(QString key) = 0;
    /// Completes with true once the store has taken the value.
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
    /// Completes with true once the key is gone; a key that was never there counts as removed.
    virtual QCoro::Task<bool> remove(QString key) = 0;
};

} // namespace ravikhub
