#include "core/miner/miner_action.h"

#include <array>

namespace ravikhub {

namespace {

using enum MinerActionKind;

constexpr std::array<MinerCommand, 10> kCommands{{
    {Restart, "restart", "restart", "mining/restart", "POST", "restart mining"},
    {Pause, "pause", "pause", "mining/pause", "POST", "pause mining"},
    {Resume, "resume", "resume", "mining/resume", "POST", "resume mining"},
    {Start, "start", "start", "mining/start", "POST", "start mining"},
    {Reboot, "reboot", "reboot", "system/reboot", "POST", "reboot"},
    {Locate, "find-miner", "locate", "find-miner", "POST", "locate"},
    {ChangePools, "change_pools", "", "settings", "POST", "change pools"},
    {ChangePassword, "change_password", "", "settings", "POST", "change the miner password"},
    {ChangePreset, "change_preset", "", "settings", "POST", "change the preset"},
    {ChangeDns, "change_dns", "", "settings", "POST", "change DNS"},
}};
static_assert([] {
    for (size_t i = 0; i < kCommands.size(); ++i)
        if (kCommands[i].kind != MinerActionKind(i))
            return false;
    return true;
}(), "one row per kind, in the order of MinerActionKind");

} // namespace

const MinerCommand &MinerCommand::of(MinerActionKind kind)
{
    return kCommands.at(size_t(kind));
}

const MinerCommand *MinerCommand::ofServerWord(std::string_view word)
{
    for (const MinerCommand &command : kCommands)
        if (command.serverWord == word)
            return &command;
    return nullptr;
}

namespace miner_settings {

Json settingsChange(const ChangePreset &command)
{
    // The "preset_switcher" sent when the server gives none.
    const Json defaultSwitcher{{"enabled", false},        {"top_preset", nullptr},
                               {"decrease_temp", 75},     {"rise_temp", 55},
                               {"check_time", 300},       {"autochange_top_preset", false},
                               {"ignore_fan_speed", false}, {"min_preset", nullptr}};
    return Json{{"miner", {{"overclock", {{"preset", command.preset.toStdString()},
                                          {"preset_switcher", command.presetSwitcher.value_or(defaultSwitcher)}}}}}};
}

Json settingsChange(const ChangePools &command)
{
    static const std::array<const char *, 3> kPoolMembers{"url", "user", "pass"};
    Json list = Json::array();
    for (const char *name : kPoolNames) {
        const auto pool = command.pools.find(name);
        Json entry = Json::object();
        for (const char *member : kPoolMembers)
            entry[member] = pool != command.pools.end() && pool->contains(member) ? pool->at(member) : Json(nullptr);
        list.push_back(std::move(entry));
    }
    Json body = Json::object();
    body["miner"]["pools"] = std::move(list);
    return body;
}

Json settingsChange(const ChangeDns &command, const Json &network)
{
    const auto current = [&network](const char *member) {
        return network.is_object() ? network.value(member, Json(nullptr)) : Json(nullptr);
    };
    Json dnsServers = Json::array();
    for (const QString &server : command.servers)
        dnsServers.push_back(server.toStdString());
    return Json{{"network", {{"dhcp", false},
                             {"ipaddress", current("ipaddress")},
                             {"netmask", current("netmask")},
                             {"gateway", current("gateway")},
                             {"hostname", current("hostname")},
                             {"dnsservers", dnsServers}}}};
}

Json settingsChange(const ChangePassword &command)
{
    return Json{{"password", {{"current", command.current.toStdString()}, {"pw", command.next.toStdString()}}}};
}

} // namespace miner_settings

std::optional<MinerActionKind> MinerAction::simpleKindOf(const QString &word)
{
    for (const MinerCommand &command : kCommands)
        if (*command.actionWord && word == QLatin1String(command.actionWord))
            return command.kind;
    return std::nullopt;
}

QStringList MinerAction::simpleWords()
{
    QStringList words;
    for (const MinerCommand &command : kCommands)
        if (*command.actionWord)
            words << QLatin1String(command.actionWord);
    return words;
}

bool MinerAction::isDisruptive() const
{
    return kind == Reboot || kind == Pause || changesSettings();
}

Json MinerAction::body(const QString &currentPassword) const
{
    if (kind == ChangePassword)
        return miner_settings::settingsChange(miner_settings::ChangePassword{currentPassword, newPassword});
    if (kind != ChangePools)
        return Json(nullptr);
    Json given = Json::object();
    for (size_t i = 0; i < std::min(pools.size(), kMaxPools); ++i)
        given[miner_settings::kPoolNames[i]] = Json{{"url", pools[i].url.toStdString()}, {"user", pools[i].user.toStdString()},
                                    {"pass", pools[i].password.toStdString()}};
    return miner_settings::settingsChange(miner_settings::ChangePools{std::move(given)});
}

} // namespace ravikhub
