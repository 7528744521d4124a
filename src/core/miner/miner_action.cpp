/*
 * Turns an action on a miner into its request: the path, the JSON body and the words used in the
 * log. Six simple commands are rows of one constant table, searched by kind or by command-line
 * word. The two settings changes have no row, so path() and description() fall back to them when
 * the search finds nothing, and body() builds real content for those two alone.
 */
#include "core/miner/miner_action.h"

#include <array>

namespace ravikhub {

namespace {
struct SimpleAction {
    MinerActionKind kind;
    const char *word;
    const char *path;
    const char *description;
};

// The agent's table (core/monitor/server_command.cpp): the same paths for the same commands.
constexpr std::array<SimpleAction, 6> kSimple{{
    {MinerActionKind::Restart, "restart", "mining/restart", "restart mining"},
    {MinerActionKind::Pause, "pause", "mining/pause", "pause mining"},
    {MinerActionKind::Resume, "resume", "mining/resume", "resume mining"},
    {MinerActionKind::Start, "start", "mining/start", "start mining"},
    {MinerActionKind::Reboot, "reboot", "system/reboot", "reboot"},
    {MinerActionKind::Locate, "locate", "find-miner", "locate"},
}};

// Null means the kind has no row, which holds for ChangePools and ChangePassword; a new simple
// kind without a row would be sent to the settings path.
const SimpleAction *simpleOf(MinerActionKind kind)
{
    for (const SimpleAction &action : kSimple)
        if (action.kind == kind)
            return &action;
    return nullptr;
}

// An empty text stays an empty JSON string and an absent one becomes null, so a given pool with an
// empty password differs from a pool not given.
Json textOrNull(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}
} // namespace

// Matching is exact and case-sensitive: "pause" gives Pause, while "Pause" gives none.
std::optional<MinerActionKind> MinerAction::simpleKindOf(const QString &word)
{
    for (const SimpleAction &action : kSimple)
        if (word == QLatin1String(action.word))
            return action.kind;
    return std::nullopt;
}

bool MinerAction::isDisruptive() const
{
    return kind == MinerActionKind::Reboot || kind == MinerActionKind::Pause || changesSettings();
}

QString MinerAction::path() const
{
    if (const SimpleAction *simple = simpleOf(kind))
        return QLatin1String(simple->path);
    return QStringLiteral("settings");
}

Json MinerAction::body(const QString &currentPassword) const
{
    if (kind == MinerActionKind::ChangePassword)
        return Json{{"password", {{"current", currentPassword.toStdString()}, {"pw", newPassword.toStdString()}}}};
    if (kind != MinerActionKind::ChangePools)
        return Json(nullptr);
    // The array has kMaxPools entries however many pools are given: with one pool, entry 0 carries
    // its texts and entries 1 and 2 carry null for url, user and pass.
    Json list = Json::array();
    for (size_t i = 0; i < kMaxPools; ++i) {
        const bool given = i < pools.size();
        Json entry = Json::object();
        entry["url"] = textOrNull(given ? std::optional(pools[i].url) : std::nullopt);
        entry["user"] = textOrNull(given ? std::optional(pools[i].user) : std::nullopt);
        entry["pass"] = textOrNull(given ? std::optional(pools[i].password) : std::nullopt);
        list.push_back(std::move(entry));
    }
    Json body = Json::object();
    body["miner"]["pools"] = std::move(list);
    return body;
}

QString MinerAction::description() const
{
    if (const SimpleAction *simple = simpleOf(kind))
        return QLatin1String(simple->description);
    return kind == MinerActionKind::ChangePools ? QStringLiteral("change pools") : QStringLiteral("change the miner password");
}

} // namespace ravikhub
