#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

namespace ravikhub {

/// One image of the firmware cache, as its index file records it.
struct UpdateCacheEntry {
    QString url;
    QString file; ///< name inside the cache's files directory
    qint64 size = 0;
    QDateTime validUntil;
    QDateTime lastUsed;
    QByteArray sha256; ///< hex; empty in entries written before hashes were kept
};

/// The entries of the index file's text, by URL, leaving out any that cannot be used (no URL,
/// a file name that is not a plain name, a time that is not one). None at all when the text
/// is not an index: the cache is then rebuilt from nothing.
QHash<QString, UpdateCacheEntry> readUpdateCacheIndex(const QByteArray &text);

/// The index file's text for `entries`, the least recently used first.
QByteArray updateCacheIndexText(const QHash<QString, UpdateCacheEntry> &entries);

} // namespace ravikhub
