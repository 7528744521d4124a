/*
 * Runs one action on a selection of miners as concurrent coroutines, one per miner. run() starts
 * them all and awaits them in selection order. actOn() waits for a place in the shared limiter and
 * then for the miner's lock, lets send() log in and post the request, and turns the answer into
 * status, log record and outcome. The runner may be destroyed during a wait, so actOn() watches it
 * through a QPointer and leaves its members alone once that is null.
 */
#include "core/miner/miner_action_runner.h"

#include "core/locking/lock.h"
#include "core/log/event_log.h"
#include "core/miner/miner_client.h"
#include "core/timings.h"

#include <QCoroTimer>
#include <QPointer>

namespace ravikhub {

namespace {
void show(MinerRavikOS &miner, UpdatePhase phase, bool determinate, double progress, bool success = false, bool error = false)
{
    MinerStatus &status = miner.status();
    status.phase = phase;
    status.set(determinate, progress, success, error);
    miner.notify();
}

QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}
} // namespace

MinerActionRunner::MinerActionRunner(const MinerServices &services, LockReentrantWithLimit &limiter, QObject *parent)
    : QObject(parent), m_services(services), m_limiter(limiter)
{
}

QCoro::Task<MinerActionResult> MinerActionRunner::run(std::vector<MinerPtr> miners, MinerAction action, QString password)
{
    auto report = std::make_shared<WrongPasswordReport>();
    // A QCoro task starts running when it is created, so the loop below sets all miners going up
    // to their first wait; awaiting them afterwards collects the results.
    std::vector<QCoro::Task<MinerActionResult::Outcome>> tasks;
    tasks.reserve(miners.size());
    for (const MinerPtr &miner : miners)
        tasks.push_back(actOn(miner, action, password, report));
    MinerActionResult result;
    result.outcomes.reserve(tasks.size());
    // Awaiting in this order keeps the outcomes in selection order even when a later miner
    // finishes first. One failure is enough for the total: results of true, false, true leave
    // allSucceeded false.
    for (QCoro::Task<MinerActionResult::Outcome> &task : tasks) {
        MinerActionResult::Outcome outcome = co_await task;
        result.allSucceeded = outcome.done && result.allSucceeded;
        result.outcomes.push_back(std::move(outcome));
    }
    // Read after the last task has ended, since until then a miner may still report a refused
    // password.
    result.wrongPasswordMessage = report->message();
    co_return result;
}

QCoro::Task<MinerActionResult::Outcome> MinerActionRunner::actOn(MinerPtr miner, MinerAction action, QString password,
                                                                 std::shared_ptr<WrongPasswordReport> report)
{
    QPointer<MinerActionRunner> self(this);
    // Every miner begins on a later turn of the event loop, in selection order.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    const MinerActionResult::Outcome abandoned{miner, false, QStringLiteral("The action was cancelled.")};
    if (!self)
        co_return abandoned;
    // The place is taken before the miner's lock, so a miner is not kept locked while its action
    // is still queued behind others.
    QCoro::Task<bool> place = takePlace(m_limiter, self.data());
    if (!co_await place)
        co_return abandoned;
    QCoro::Task<void> minerLock = miner->acquire();
    co_await minerLock;
    // The lock is already held here and must be given back, or the next user of this miner would
    // go on waiting. The limiter is left alone, because it is reached through the runner, which is
    // gone.
    if (!self) {
        miner->release();
        co_return abandoned;
    }

    bool refused = false;
    QCoro::Task<std::optional<QString>> request = send(miner, action, password, &refused);
    const std::optional<QString> failure = co_await std::move(request);
    // Released before the outcome is worked out, on success and failure alike, so no path below
    // can leave the miner locked.
    miner->release();
    // Without a runner the request's real result is still returned, but status and log stay
    // untouched.
    if (!self)
        co_return MinerActionResult::Outcome{miner, !failure, failure.value_or(QString())};
    m_limiter.release();

    EventLog &log = m_services.log;
    MinerStatus &status = miner->status();
    if (!failure) {
        status.failure = StatusFailure::None;
        status.failureText.clear();
        show(*miner, UpdatePhase::Done, true, 1.0, true, false);
        log.info(capitalised(action.description()) + QStringLiteral(" done on miner ") + miner->name() + QLatin1Char('.'));
        co_return MinerActionResult::Outcome{miner, true, QString()};
    }
    status.failure = refused ? StatusFailure::WrongPassword : StatusFailure::Other;
    status.failureText = *failure;
    show(*miner, UpdatePhase::Failed, true, status.progress, false, true);
    // The shared report is asked about refused logins alone; when it returns true, this miner gets
    // no error record of its own.
    if (!refused || !report->refusedBy(miner->name(), log))
        log.error(QStringLiteral("Could not ") + action.description() + QStringLiteral(" on miner ") + miner->name()
                  + QStringLiteral(": ") + *failure);
    co_return MinerActionResult::Outcome{miner, false, *failure};
}

QCoro::Task<std::optional<QString>> MinerActionRunner::send(MinerPtr miner, MinerAction action, QString password, bool *refused)
{
    // A client of the agent's own: the agent's headers and the bearer on every request.
    std::unique_ptr<MinerClient, void (*)(MinerClient *)> client(
        new MinerClient(m_services.http, miner->uri(), MinerClient::Dialect::Agent, MinerClient::Limits::from(m_services.timings)),
        [](MinerClient *c) { c->deleteLater(); });
    client->setExchangeLog(&m_services.log);

    // The old failure is cleared before the first step is shown, so a repeated action does not
    // appear with the previous run's reason.
    miner->status().failure = StatusFailure::None;
    miner->status().failureText.clear();
    show(*miner, UpdatePhase::LoggingIn, false, 0.0);
    QCoro::Task<MinerResult<QString>> login = client->login(password);
    const MinerResult<QString> token = co_await std::move(login);
    if (token.failed<MinerFailure::WrongPassword>()) {
        *refused = true;
        co_return token.failure().text();
    }
    // An answer without a token leaves the requests bare, as the agent sends them then.
    if (!token && !token.failed<MinerFailure::NoToken>())
        co_return QStringLiteral("Login failed: ") + token.failure().text();

    show(*miner, UpdatePhase::Sending, false, 0.5);
    if (action.changesSettings()) {
        QCoro::Task<MinerResult<QByteArray>> change = client->writeSettings(action.body(password));
        const MinerResult<QByteArray> answer = co_await std::move(change);
        if (!answer)
            co_return answer.failure().text();
        co_return std::nullopt;
    }
    QCoro::Task<MinerResult<Json>> command = client->command(action.path(), "POST");
    const MinerResult<Json> answer = co_await std::move(command);
    if (!answer)
        co_return answer.failure().text();
    co_return std::nullopt;
}

} // namespace ravikhub
