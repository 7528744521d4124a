#include "core/miner/miner_action_work.h"

#include "core/log/event_log.h"
#include "core/miner/miner_client.h"
#include "core/timings.h"

namespace ravikhub {

namespace {
// Changes the first character alone: "restart mining" becomes "Restart mining". An empty text has
// no character to index and comes back as it is.
QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}
} // namespace

// The request itself: the reason it failed, none when the miner did it. Sets `refused` when
// the login was refused.
static QCoro::Task<std::optional<QString>> sendAction(MinerServices services, MinerPtr miner, MinerAction action, QString password, bool *refused)
{
    // A client of the agent's own: the agent's headers and the bearer on every request.
    std::unique_ptr<MinerClient, void (*)(MinerClient *)> client(
        new MinerClient(services.http, miner->uri(), MinerClient::Dialect::Agent, MinerClient::Limits::from(services.timings)),
        [](MinerClient *c) { c->deleteLater(); });
    client->setExchangeLog(&services.log);

    miner->show(UpdatePhase::LoggingIn, 0.0);
    QCoro::Task<MinerResult<QString>> login = client->login(password);
    const MinerResult<QString> token = co_await std::move(login);
    if (token.failed<MinerFailure::WrongPassword>()) {
        *refused = true;
        co_return token.failure().text();
    }
    // An answer without a token leaves the requests bare, as the agent sends them then.
    if (!token && !token.failed<MinerFailure::NoToken>())
        co_return QStringLiteral("Login failed: ") + token.failure().text();

    miner->show(UpdatePhase::Sending, 0.5);
    if (action.changesSettings()) {
        QCoro::Task<MinerResult<QByteArray>> change = client->writeSettings(action.body(password));
        const MinerResult<QByteArray> answer = co_await std::move(change);
        if (!answer)
            co_return answer.failure().text();
        co_return std::nullopt;
    }
    QCoro::Task<MinerResult<Json>> command = client->command(action.path(), action.command().method);
    const MinerResult<Json> answer = co_await std::move(command);
    if (!answer)
        co_return answer.failure().text();
    co_return std::nullopt;
}

QCoro::Task<MinerRunOutcome> performAction(MinerServices services, MinerPtr miner, MinerAction action, QString password,
                                           std::shared_ptr<WrongPasswordReport> report)
{
    bool refused = false;
    QCoro::Task<std::optional<QString>> request = sendAction(services, miner, action, password, &refused);
    const std::optional<QString> failure = co_await std::move(request);

    EventLog &log = services.log;
    MinerRunOutcome outcome;
    outcome.versionBefore = miner->fwVersion();
    if (!failure) {
        miner->show(UpdatePhase::Done, 1.0);
        log.info(capitalised(action.description()) + QStringLiteral(" done on miner ") + miner->name() + QLatin1Char('.'));
        outcome.state = MinerRunState::Succeeded;
        co_return outcome;
    }
    miner->status().fail(refused ? StatusFailure::WrongPassword : StatusFailure::Other, *failure);
    miner->notify();
    if (!refused || !report->refusedBy(miner->name(), log))
        log.error(QStringLiteral("Could not ") + action.description() + QStringLiteral(" on miner ") + miner->name()
                  + QStringLiteral(": ") + *failure);
    outcome.state = MinerRunState::Failed;
    outcome.reason = *failure;
    co_return outcome;
}

} // namespace ravikhub
