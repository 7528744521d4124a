#include "miner/miner_ravikos.h"

#include "async/background.h"
#include "async/failure.h"
#include "json/json_text.h"
#include "log/event_log.h"
#include "net/exchange_record.h"
#include "net/network.h"
#include "ravik/ravik_update_api.h"
#include "timings.h"

#include <QNetworkRequest>

namespace ravikhub {

MinerRavikOS::MinerRavikOS(const QUrl &uri, EventLog &log) : Miner(uri), m_log(log) {}

MinerRavikOS::~MinerRavikOS() = default;

MinerPtr MinerRavikOS::create(const QUrl &uri, EventLog &log)
{
    MinerPtr miner(new MinerRavikOS(uri, log), [](MinerRavikOS *m) { m->deleteLater(); });
    startBackground(miner->refresh());
    return miner;
}

QCoro::Task<HttpResponse> MinerRavikOS::getLogged(QString path)
{
    const QUrl url = apiUrl(path);
    QNetworkRequest request(url);
    const qint64 sent = EventLog::nowMicros();
    HttpResponse response = co_await sendHttpRequest(request, "GET", {}, Timings::current().minerRequestLimit);
    logExchange(m_log, sent, url.toString(), QStringLiteral("GET"), requestHeaders(request), response);
    co_return response;
}

QCoro::Task<void> MinerRavikOS::refresh()
{
    // Keeps the record alive until its answers have been stored, even when the list that
    // held it was cleared meanwhile.
    auto self = shared_from_this();
    try {
        co_await refreshSteps();
    } catch (...) {
        m_log.error(QStringLiteral("Failed to refresh Miner ") + uri().toString() + QStringLiteral(": ")
                    + failureText(std::current_exception()));
    }
    ++m_completedRefreshes;
    emit refreshFinished();
}

QCoro::Task<void> MinerRavikOS::refreshSteps()
{
    const QString infoPath = QStringLiteral("api/v1/info");
    const HttpResponse response = co_await getLogged(infoPath);
    if (response.statusCode != 200)
        throw Failure::bare(QStringLiteral("[%1] server returned %2").arg(apiUrl(infoPath).toString()).arg(response.statusCode));

    const Json info = parseJson(response.body);
    if (!info.is_object())
        throw Failure::bare(QStringLiteral("Invalid info answer: expected an object, got %1").arg(toObjectText(info)));

    const QString model = optionalText(info, "model").value_or(QStringLiteral("unknown"));
    const QString platform = optionalText(info, "platform").value_or(QStringLiteral("unknown"));
    const QString installType = optionalText(info, "install_type").value_or(QStringLiteral("unknown"));
    const QString buildName = optionalText(info, "build_name").value_or(QStringLiteral("ravik"));

    const auto system = info.find("system");
    if (system == info.end() || !system->is_object())
        throw Failure::bare(QStringLiteral("Invalid info answer: no \"system\" object"));
    const auto network = system->find("network_status");
    if (network == system->end() || !network->is_object())
        throw Failure::bare(QStringLiteral("Invalid info answer: no \"system\" → \"network_status\" object"));
    const QString hostname = optionalText(*network, "hostname").value_or(QStringLiteral("unknown"));

    m_infoFields = {model, platform, installType, buildName, hostname};
    m_fwVersion = optionalText(info, "fw_version");
    emit changed();

    m_updates = co_await RavikUpdateAPI::getAvailableUpdates(model, platform, installType);
    emit changed();
}

} // namespace ravikhub
