#include "core/ravik/ravik_update_api.h"

#include "core/async/failure.h"
#include "core/net/http_clients.h"
#include "core/ravik/catalogue_answer.h"

#include <QCoroSignal>
#include <QHash>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <deque>

namespace ravikhub {

// One query's place in the line to its host. Holding a place, it gives it back when it goes,
// whether the query ended or its coroutine was dropped before it resumed.
class CatalogueTurn : public QObject {
    Q_OBJECT
public:
    CatalogueTurn(std::weak_ptr<RavikUpdateAPI::HostTurns> turns, QString host)
        : m_turns(std::move(turns)), m_host(std::move(host))
    {
    }
    ~CatalogueTurn() override;

    const QString &host() const { return m_host; }
    void grant()
    {
        m_holdsPlace = true;
        emit granted();
    }
    void hold() { m_holdsPlace = true; }

signals:
    void granted();

private:
    std::weak_ptr<RavikUpdateAPI::HostTurns> m_turns;
    QString m_host;
    bool m_holdsPlace = false;
};

// The places per host, first come first served: a freed place passes to the oldest turn still
// waiting, so a later query never overtakes one that waits.
class RavikUpdateAPI::HostTurns {
public:
    explicit HostTurns(int placesPerHost) : m_placesPerHost(placesPerHost) {}

    QCoro::Task<void> enter(CatalogueTurn &turn)
    {
        Host &host = m_hosts[turn.host()];
        if (host.busy < m_placesPerHost && host.waiting.empty()) {
            ++host.busy;
            turn.hold();
            co_return;
        }
        host.waiting.emplace_back(&turn);
        auto granted = qCoro(&turn, &CatalogueTurn::granted); // connected before it can be granted
        co_await granted;
    }

    void leave(const QString &key)
    {
        const auto it = m_hosts.find(key);
        if (it == m_hosts.end())
            return;
        while (!it->waiting.empty()) {
            const QPointer<CatalogueTurn> next = it->waiting.front();
            it->waiting.pop_front();
            if (next) { // the place passes on; the count stays
                next->grant();
                return;
            }
        }
        if (--it->busy <= 0)
            m_hosts.erase(it);
    }

private:
    struct Host {
        int busy = 0;
        std::deque<QPointer<CatalogueTurn>> waiting;
    };
    int m_placesPerHost;
    QHash<QString, Host> m_hosts;
};

CatalogueTurn::~CatalogueTurn()
{
    if (m_holdsPlace)
        if (const auto turns = m_turns.lock())
            turns->leave(m_host);
}

namespace {

QString formEncode(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : text.toUtf8()) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.'
            || b == '_' || b == '~') {
            out += QLatin1Char(char(b));
        } else if (b == ' ') {
            out += QLatin1Char('+');
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0xF]);
        }
    }
    return out;
}

} // namespace

RavikUpdateAPI::RavikUpdateAPI(HttpClients &http, const CloudEndpoints &endpoints, std::chrono::milliseconds limit)
    : m_http(http), m_endpoints(endpoints), m_limit(limit), m_turns(std::make_shared<HostTurns>(kMaxQueriesPerHost))
{
}

RavikUpdateAPI::~RavikUpdateAPI() = default;

QCoro::Task<Json> RavikUpdateAPI::fetchCatalogue(QUrl url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", RavikUpdateAPI::kUserAgent);
    // The place is held until this frame goes, failure or not.
    CatalogueTurn turn(m_turns,
                       url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                           .toString(QUrl::FullyEncoded));
    QCoro::Task<void> entered = m_turns->enter(turn);
    co_await entered;
    QCoro::Task<HttpResponse> sent = m_http.sendToService(request, "GET", {}, m_limit);
    const HttpResponse response = co_await sent;
    if (response.statusCode != 200)
        throw Failure::exception(QStringLiteral("[%1] server returned %2")
                                     .arg(url.toString(QUrl::FullyEncoded), QString::number(response.statusCode)));
    co_return catalogueList(response.body, url);
}

QString RavikUpdateAPI::formQuery(const QList<QPair<QString, QString>> &parameters)
{
    QStringList parts;
    for (const auto &[name, value] : parameters)
        parts << (value.isEmpty() ? formEncode(name) : formEncode(name) + QLatin1Char('=') + formEncode(value));
    return parts.join(QLatin1Char('&'));
}

QUrl RavikUpdateAPI::catalogueUrl(const QList<QPair<QString, QString>> &parameters) const
{
    const QUrl base = m_endpoints.updateServiceUrl(QStringLiteral("/updater/updater.php"));
    return QUrl::fromEncoded((base.toString(QUrl::FullyEncoded) + QLatin1Char('?') + formQuery(parameters)).toUtf8(),
                             QUrl::StrictMode);
}

QCoro::Task<QList<RavikUpdate>> RavikUpdateAPI::getAvailableUpdates(QString minerName, QString platform,
                                                                     QString installationType)
{
    const QUrl url = catalogueUrl({{QStringLiteral("minerName"), minerName},
                                   {QStringLiteral("platform"), platform},
                                   {QStringLiteral("installationType"), installationType}});
    const Json list = co_await fetchCatalogue(url);
    co_return catalogueUpdates(list);
}

QCoro::Task<QStringList> RavikUpdateAPI::getAvailableVersions()
{
    const QUrl url = catalogueUrl({{QStringLiteral("action"), QStringLiteral("get_versions")}});
    const Json list = co_await fetchCatalogue(url);
    co_return catalogueVersions(list);
}

} // namespace ravikhub

#include "ravik_update_api.moc"
