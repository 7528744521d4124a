/*
 * Checks the server's JSON messages, turns them into typed commands and builds the JSON bodies
 * that carry setting changes to the miner. parseServerCommand looks the command name up in
 * kReaders and runs that entry's reader, which throws a failure if a member is missing or of the
 * wrong type. A name without an entry becomes Unknown instead of a failure. The settingsChange
 * overloads work on the parsed commands and do not repeat the checks, so a command built by hand
 * must keep the same rules.
 */
#include "core/monitor/server_command.h"

#include "core/async/failure.h"
#include "core/log/secret_mask.h"

#include <array>
#include <functional>
#include <string_view>

namespace ravikhub {

namespace {

using namespace server_command;

// changePools checks these members and settingsChange writes them in this order, so "pool1"
// becomes the first element of the miner's pool array.
const std::array<const char *, 3> kPoolNames{"pool1", "pool2", "pool3"};

Failure wrongMember(const char *member, const char *kind)
{
    return Failure::bare(QStringLiteral("Invalid command message: \"%1\" must be %2")
                             .arg(QString::fromLatin1(member), QString::fromLatin1(kind)));
}

// The result refers into `message`, which must outlive it. A missing member, a null and a value of
// another type all give the same failure.
const Json &requireMember(const Json &message, const char *member, Json::value_t type, const char *kind)
{
    const auto it = message.find(member);
    if (it == message.end() || it->type() != type)
        throw wrongMember(member, kind);
    return *it;
}

QString requireText(const Json &message, const char *member)
{
    return toQString(requireMember(message, member, Json::value_t::string, "a text"));
}

// A value that is not a string is kept as its JSON text: the number 8 becomes "8" and null becomes
// "null".
QString textForm(const Json &value)
{
    return value.is_string() ? toQString(value) : QString::fromStdString(value.dump());
}

ServerCommand changePreset(const Json &message)
{
    ChangePreset command{requireText(message, "preset"), std::nullopt};
    // An explicit null counts as absent, so the command keeps no switcher and settingsChange puts
    // in the default one.
    if (const auto it = message.find("preset_switcher"); it != message.end() && !it->is_null()) {
        if (!it->is_object())
            throw wrongMember("preset_switcher", "an object");
        command.presetSwitcher = *it;
    }
    return command;
}

ServerCommand changePools(const Json &message)
{
    const Json &pools = requireMember(message, "pools", Json::value_t::object, "an object");
    // Only the three objects themselves are checked, not their url, user or pass. settingsChange
    // relies on this loop when it reads each pool with at(), which throws on a missing key.
    for (const char *pool : kPoolNames)
        requireMember(pools, pool, Json::value_t::object, "an object");
    return ChangePools{pools};
}

ServerCommand updateFirmware(const Json &message)
{
    UpdateFirmware command{requireText(message, "firmware_version")};
    // Absent or null leaves keepSettings at its default of true.
    if (const auto it = message.find("keep_settings"); it != message.end() && !it->is_null()) {
        if (!it->is_boolean())
            throw wrongMember("keep_settings", "a boolean");
        command.keepSettings = it->get<bool>();
    }
    return command;
}

ServerCommand changeDns(const Json &message)
{
    ChangeDns command;
    // An empty array is accepted and gives a command with no servers.
    for (const Json &server : requireMember(message, "dns", Json::value_t::array, "an array"))
        command.servers << textForm(server);
    return command;
}

ServerCommand changePassword(const Json &message)
{
    // Braced initializers are evaluated left to right, so when both members are missing the
    // failure names "current_password".
    return ChangePassword{requireText(message, "current_password"), requireText(message, "new_password")};
}

struct Reader {
    std::string_view name;
    std::function<ServerCommand(const Json &)> read;
};

ServerCommand simple(const char *path)
{
    return Simple{QString::fromLatin1(path)};
}

// Names match exactly, including case and the mix of "-" and "_". Keep the array size equal to the
// number of entries: a spare one would have an empty name and an empty function, and calling that
// throws std::bad_function_call.
const std::array<Reader, 12> kReaders{{
    {"restart", [](const Json &) { return simple("mining/restart"); }},
    {"pause", [](const Json &) { return simple("mining/pause"); }},
    {"reboot", [](const Json &) { return simple("system/reboot"); }},
    {"start", [](const Json &) { return simple("mining/start"); }},
    {"resume", [](const Json &) { return simple("mining/resume"); }},
    {"find-miner", [](const Json &) { return simple("find-miner"); }},
    {"change_preset", changePreset},
    {"change_pools", changePools},
    {"update_firmware", updateFirmware},
    {"change_dns", changeDns},
    {"change_password", changePassword},
    {"heartbeat_response", [](const Json &) -> ServerCommand { return HeartbeatResponse{}; }},
}};


} // namespace

ServerCommand parseServerCommand(const Json &message)
{
    // Checked first because find() on a non-object finds nothing, which would be reported as a
    // fault of "command".
    if (!message.is_object())
        throw Failure::bare(QStringLiteral("Invalid command message: not an object"));
    const std::string &name = requireMember(message, "command", Json::value_t::string, "a text").get_ref<const std::string &>();
    for (const Reader &reader : kReaders) {
        if (reader.name == name)
            return reader.read(message);
    }
    return Unknown{QString::fromStdString(name)};
}

namespace server_command {

Json defaultPresetSwitcher()
{
    return Json{{"enabled", false},        {"top_preset", nullptr},
                {"decrease_temp", 75},     {"rise_temp", 55},
                {"check_time", 300},       {"autochange_top_preset", false},
                {"ignore_fan_speed", false}, {"min_preset", nullptr}};
}

Json settingsChange(const ChangePreset &command)
{
    // A switcher from the server goes out as it came, not merged with the default: {"enabled":
    // true} is sent with that one member.
    return Json{{"miner", {{"overclock", {{"preset", command.preset.toStdString()},
                                          {"preset_switcher", command.presetSwitcher.value_or(defaultPresetSwitcher())}}}}}};
}

Json settingsChange(const ChangePools &command)
{
    static const std::array<const char *, 3> kPoolMembers{"url", "user", "pass"};
    Json list = Json::array();
    for (const char *name : kPoolNames) {
        const Json &pool = command.pools.at(name);
        Json entry = Json::object();
        for (const char *member : kPoolMembers) {
            const auto it = pool.find(member);
            // Each entry gets all three keys and no others: {"url": "a"} becomes url "a", user
            // null and pass null.
            entry[member] = it == pool.end() ? Json(nullptr) : *it;
        }
        list.push_back(std::move(entry));
    }
    Json body = Json::object();
    body["miner"]["pools"] = std::move(list);
    return body;
}

Json settingsChange(const ChangeDns &command, const Json &network)
{
    // Gives null for a member that is missing, and for all members when `network` is not an
    // object.
    const auto current = [&](const char *member) {
        if (!network.is_object())
            return Json(nullptr);
        const auto it = network.find(member);
        return it == network.end() ? Json(nullptr) : *it;
    };
    // Made an array explicitly, so that no servers gives [] and not null.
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

} // namespace server_command

bool redactSecrets(Json &value)
{
    // The masking happens in place, so parse the command first or pass a copy: afterwards the
    // secrets are gone from `value`.
    return maskSecretMembers(value, "***");
}

} // namespace ravikhub
