#include "core/monitor/monitored_list.h"

#include <algorithm>

#include "core/async/failure.h"
#include "core/json/json_text.h"
#include "core/log/visible_text.h"
#include "core/net/ipv4_address.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace ravikhub {

std::optional<QStringList> parseMonitoredList(const QByteArray &stored, QString *error)
{
    const auto fail = [error](const char *text) -> std::optional<QStringList> {
        if (error)
            *error = QString::fromLatin1(text);
        return std::nullopt;
    };
    Json list;
    try {
        list = parseJson(stored);
    } catch (const Failure &failure) {
        if (error)
            *error = failure.text(); // the parser's own account, where the text stops being JSON
        return std::nullopt;
    }
    if (!list.is_array())
        return fail("The stored monitored miners are not a list");
    QStringList addresses;
    addresses.reserve(qsizetype(list.size()));
    for (const Json &element : list) {
        if (!element.is_string())
            return fail("The stored monitored miners hold an element that is not a text");
        addresses << toQString(element);
    }
    return addresses;
}

QString monitoredListText(const QStringList &addresses)
{
    Json list = Json::array();
    for (const QString &address : addresses)
        list.push_back(address.toStdString());
    return QString::fromUtf8(toCompactJson(list));
}

bool isMonitoredAddress(const QString &text)
{
    return parseIpv4Endpoint(text).has_value();
}

QString monitoredMinerKey(const QString &address)
{
    if (!isMonitoredAddress(address))
        return QString();
    return address.endsWith(QLatin1String(":80")) ? address.chopped(3) : address;
}

bool listsMiner(const QStringList &list, const QString &key)
{
    return std::any_of(list.cbegin(), list.cend(), [&key](const QString &entry) { return monitoredMinerKey(entry) == key; });
}

CheckedMonitoredList checkMonitoredList(const QStringList &entries)
{
    CheckedMonitoredList checked;
    QSet<QString> keys;
    for (const QString &entry : entries) {
        const QString key = monitoredMinerKey(entry);
        if (key.isEmpty())
            checked.refused << entry;
        else if (keys.contains(key))
            checked.repeated << entry;
        else {
            keys.insert(key);
            checked.addresses << entry;
        }
    }
    return checked;
}

QString quotedEntry(const QString &entry)
{
    constexpr qsizetype kShown = 64;
    // The cut comes before the escaping, so it counts characters of the entry, not of the escaped
    // text.
    const QString shown = visibleText(QStringView(entry).left(kShown));
    return entry.size() > kShown ? shown + QStringLiteral("...") : shown;
}

MonitoredListLock::MonitoredListLock(const QString &preferencesFile, std::chrono::milliseconds wait)
    : m_file(preferencesFile + QStringLiteral(".monitored_miners.lock"))
{
    QDir().mkpath(QFileInfo(preferencesFile).absolutePath());
    // The result is not reported here; callers learn through isLocked whether the lock was
    // obtained in time.
    m_file.tryLock(int(wait.count()));
}

} // namespace ravikhub
