#include "core/miner/miner.h"

#include "core/miner/miner_ravikos.h"
#include "core/net/http_get.h"
#include "core/net/ipv4_address.h"
#include "core/net/network.h"
#include "core/timings.h"

#include <QCoroSignal>
#include <QStringDecoder>

namespace ravikhub {

Miner::Miner(const QUrl &uri)
    : m_uri(uri), m_name(uri.port(80) == 80 ? uri.host() : uri.authority()),
      m_ipv4(parseIpv4(uri.host()))
{
}

QString Miner::identityKey() const
{
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(QString::number(kindOrder()), m_uri.host(), QString::number(m_uri.port(80)), m_uri.scheme(), m_uri.path());
}

int Miner::compare(const Miner &a, const Miner &b)
{
    if (const int kind = a.kindOrder() - b.kindOrder())
        return kind;
    if (a.m_ipv4 && b.m_ipv4 && *a.m_ipv4 != *b.m_ipv4)
        return *a.m_ipv4 < *b.m_ipv4 ? -1 : 1;
    if (const int byHost = a.m_uri.host().compare(b.m_uri.host()))
        return byHost;
    if (const int byPort = a.m_uri.port(80) - b.m_uri.port(80))
        return byPort;
    if (const int byScheme = a.m_uri.scheme().compare(b.m_uri.scheme()))
        return byScheme;
    return a.m_uri.path().compare(b.m_uri.path());
}

size_t Miner::hash(const Miner &miner)
{
    return qHash(miner.identityKey());
}

MinerPtr Miner::recognise(const QString &host, const HttpGet &probe, const MinerServices &services)
{
    const QString url = QStringLiteral("http://") + host + QLatin1Char('/');
    const HttpResponse &response = *probe.response();
    logExchange(services.log, probe.sentMicros(), url, QStringLiteral("GET"), {}, response);
    // A body that is not UTF-8 gives no text, so it names nothing.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(response.body);
    if (decoder.hasError() || !text.contains(QLatin1String("MoraineOS")))
        return nullptr;
    return MinerRavikOS::create(QUrl(url), services);
}

QCoro::Task<MinerPtr> Miner::fromService(QString host, MinerServices services)
{
    const std::optional<Ipv4Endpoint> endpoint = parseIpv4Endpoint(host);
    if (!endpoint)
        co_return MinerPtr{};

    std::unique_ptr<HttpGet, void (*)(HttpGet *)> probe(
        new HttpGet(QHostAddress(endpoint->address), endpoint->port, host, services.timings.probeLimit, {}),
        [](HttpGet *p) { p->deleteLater(); });
    probe->start();
    co_await qCoro(probe.get(), &HttpGet::finished);

    co_return probe->response() ? recognise(host, *probe, services) : MinerPtr{};
}

} // namespace ravikhub
