#include "core/ravik/ravik_update_cache.h"

#include "core/json/json_text.h"

#include <QList>

#include <algorithm>

namespace ravikhub {

namespace {

QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime parseTime(const Json &value)
{
    if (!value.is_string())
        return {};
    const QDateTime time = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    // One that cannot be written back (its UTC year outside 0-9999, reached through an
    // offset) is no time: the entry would be lost at the next write of the index.
    return timeText(time).isEmpty() ? QDateTime() : time;
}

} // namespace

QHash<QString, UpdateCacheEntry> readUpdateCacheIndex(const QByteArray &text)
{
    QHash<QString, UpdateCacheEntry> entries;
    try {
        const Json index = parseJson(text);
        for (const Json &item : index.at("entries")) {
            UpdateCacheEntry entry;
            entry.url = toQString(item.at("url"));
            entry.file = toQString(item.at("file"));
            // A fraction, or a number past any integer, is no number of bytes (and would not
            // convert).
            const Json &size = item.at("size");
            if (size.is_number_float())
                continue;
            entry.size = size.get<qint64>();
            entry.validUntil = parseTime(item.at("validUntil"));
            entry.lastUsed = parseTime(item.at("lastUsed"));
            // Absent from indexes written before hashes were kept: such an entry is
            // downloaded again on its next use.
            if (const auto hash = item.find("sha256"); hash != item.end() && hash->is_string())
                entry.sha256 = QByteArray::fromStdString(hash->get<std::string>());
            // A file name is a plain name inside the files directory, nothing else.
            if (entry.url.isEmpty() || entry.file.isEmpty() || entry.file.contains(QLatin1Char('/'))
                || entry.file.contains(QLatin1Char('\\')) || entry.file.startsWith(QLatin1Char('.'))
                || !entry.validUntil.isValid() || !entry.lastUsed.isValid())
                continue;
            entries.insert(entry.url, entry);
        }
    } catch (...) {
        // An index that cannot be read is rebuilt from nothing; the files it named go.
        entries.clear();
    }
    return entries;
}

QByteArray updateCacheIndexText(const QHash<QString, UpdateCacheEntry> &entries)
{
    QList<UpdateCacheEntry> ordered = entries.values();
    std::sort(ordered.begin(), ordered.end(),
              [](const UpdateCacheEntry &a, const UpdateCacheEntry &b) { return a.lastUsed < b.lastUsed; });
    Json list = Json::array();
    for (const UpdateCacheEntry &entry : ordered)
        list.push_back(Json{{"url", entry.url.toStdString()},
                            {"file", entry.file.toStdString()},
                            {"size", entry.size},
                            {"validUntil", timeText(entry.validUntil).toStdString()},
                            {"lastUsed", timeText(entry.lastUsed).toStdString()},
                            {"sha256", entry.sha256.toStdString()}});
    return toCompactJson(Json{{"entries", list}});
}

} // namespace ravikhub
