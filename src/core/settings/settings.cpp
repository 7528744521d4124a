#include "core/settings/settings.h"

#include "core/net/ipv4_address.h"

#include <limits>

namespace ravikhub {

namespace {

QCoro::Task<bool> refused()
{
    co_return false;
}

// The reading rule of the scan bounds: dotted-decimal IPv4 (four decimal parts) or IPv6
// notation; anything else gives none.
std::optional<QHostAddress> parseAddress(const QString &text)
{
    // QHostAddress also takes the inet_aton forms ("10.1" for 10.0.0.1, "010" as octal): an
    // IPv4 bound is the four-part dotted decimal form and nothing else.
    if (const std::optional<quint32> address = parseIpv4(text))
        return QHostAddress(*address);
    QHostAddress address;
    if (text.contains(QLatin1Char(':')) && address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol)
        return address;
    return std::nullopt;
}

} // namespace

QMetaObject::Connection Settings::onChange(const QObject *context, std::function<void(const QString &key)> handler) const
{
    // The connection ends when `context` is destroyed, so the handler may use what lives as long
    // as `context`.
    return QObject::connect(m_store, &PreferencesStore::changed, context, std::move(handler));
}

QHostAddress Settings::readAddress(const QString &key) const
{
    const QHostAddress fallback(key == Key::scanIntervalFirst ? Default::scanIntervalFirst : Default::scanIntervalLast);
    const auto text = m_store->getString(key);
    if (!text)
        return fallback;
    return parseAddress(*text).value_or(fallback);
}

QString Settings::minerPassword() const
{
    return m_store->getString(Key::minerPassword).value_or(Default::minerPassword);
}

QHostAddress Settings::scanIntervalFirst() const
{
    return readAddress(Key::scanIntervalFirst);
}

QHostAddress Settings::scanIntervalLast() const
{
    return readAddress(Key::scanIntervalLast);
}

std::chrono::seconds Settings::selfRefreshInterval() const
{
    const auto stored = m_store->getInt(Key::selfRefreshInterval);
    // Zero is kept because it turns the refresh off; a stored -5 reads as the default 30 seconds.
    if (!stored || *stored < 0)
        return Default::selfRefreshInterval;
    return std::chrono::seconds(*stored);
}

QString Settings::softwareVersion() const
{
    return m_store->getString(Key::softwareVersion).value_or(Default::softwareVersion);
}

bool Settings::keepSettings() const
{
    return m_store->getBool(Key::keepSettings).value_or(Default::keepSettings);
}

int Settings::maxParallelUpdates() const
{
    const auto stored = m_store->getInt(Key::maxParallelUpdates);
    // A stored -1 reads as the default 2, while 0 is passed on as it is.
    if (!stored || *stored < 0)
        return Default::maxParallelUpdates;
    return *stored;
}

QString Settings::apiKey() const
{
    return m_store->getString(Key::apiKey).value_or(Default::apiKey);
}

QString Settings::monitoringServer() const
{
    return m_store->getString(Key::monitoringServer).value_or(Default::monitoringServer);
}

QCoro::Task<bool> Settings::setMinerPassword(const QString &password) const
{
    return m_store->setString(Key::minerPassword, password);
}

QCoro::Task<bool> Settings::setScanIntervalFirst(const QHostAddress &address) const
{
    if (address.isNull())
        return refused();
    return m_store->setString(Key::scanIntervalFirst, address.toString());
}

QCoro::Task<bool> Settings::setScanIntervalLast(const QHostAddress &address) const
{
    if (address.isNull())
        return refused();
    return m_store->setString(Key::scanIntervalLast, address.toString());
}

// For example, 3000000000 seconds is stored as 2147483647. A negative interval is stored too, and
// the getter then answers with the default.
QCoro::Task<bool> Settings::storeSelfRefreshInterval(std::chrono::seconds interval) const
{
    // Stored as an integer; a period beyond its range is clamped rather than wrapped.
    const auto seconds = std::clamp<std::chrono::seconds::rep>(
        interval.count(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return m_store->setInt(Key::selfRefreshInterval, static_cast<int>(seconds));
}

QCoro::Task<bool> Settings::setSoftwareVersion(const QString &version) const
{
    return m_store->setString(Key::softwareVersion, version);
}

QCoro::Task<bool> Settings::setKeepSettings(bool keep) const
{
    return m_store->setBool(Key::keepSettings, keep);
}

QCoro::Task<bool> Settings::setMaxParallelUpdates(int count) const
{
    return m_store->setInt(Key::maxParallelUpdates, count);
}

QCoro::Task<bool> Settings::setApiKey(const QString &key) const
{
    return m_store->setString(Key::apiKey, key);
}

QCoro::Task<bool> Settings::setMonitoringServer(const QString &region) const
{
    return m_store->setString(Key::monitoringServer, region);
}

QList<MinerField> Settings::minerFields(QString *problem) const
{
    const std::optional<QString> stored = m_store->getString(Key::minerFields);
    if (!stored)
        return {};
    return parseMinerFields(stored->toUtf8(), problem).value_or(QList<MinerField>{});
}

QCoro::Task<bool> Settings::setMinerFields(const QList<MinerField> &fields) const
{
    if (!minerFieldsProblem(fields).isEmpty())
        return refused();
    return m_store->setString(Key::minerFields, QString::fromUtf8(minerFieldsText(fields)));
}

} // namespace ravikhub
