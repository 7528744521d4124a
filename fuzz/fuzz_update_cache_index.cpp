// The firmware cache's index file (index.json), as read at start and before every change of
// the cache. What is kept must be usable, and what is written back must read back the same:
// otherwise an image would be dropped, or kept under another name, at the next change.

#include "core/ravik/ravik_update_cache.h"

#include <cstdint>
#include <cstdlib>

using namespace ravikhub;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QHash<QString, UpdateCacheEntry> entries = readUpdateCacheIndex(bytes);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const UpdateCacheEntry &entry = *it;
        check(it.key() == entry.url && !entry.url.isEmpty());
        check(!entry.file.isEmpty() && !entry.file.contains(QLatin1Char('/')) && !entry.file.contains(QLatin1Char('\\'))
              && !entry.file.startsWith(QLatin1Char('.')));
        check(entry.validUntil.isValid() && entry.lastUsed.isValid());
    }

    const QHash<QString, UpdateCacheEntry> reread = readUpdateCacheIndex(updateCacheIndexText(entries));
    check(reread.size() == entries.size());
    for (const UpdateCacheEntry &entry : entries) {
        const auto again = reread.constFind(entry.url);
        check(again != reread.cend());
        check(again->file == entry.file && again->size == entry.size && again->sha256 == entry.sha256);
        check(again->validUntil == entry.validUntil && again->lastUsed == entry.lastUsed);
    }
    return 0;
}
