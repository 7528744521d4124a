// A message from the monitoring server, handled as the agent handles it up to the miner: the
// line printed for it (secrets left out), the command read from it and the settings change
// each command writes to the miner. Nothing here opens a socket.

#include "core/async/failure.h"
#include "core/json/json_text.h"
#include "core/log/secret_mask.h"
#include "core/monitor/server_command.h"

#include <cstdint>
#include <cstdlib>
#include <variant>

using namespace ravikhub;

namespace {

template <typename... Handlers> struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

bool isSecret(const std::string &name)
{
    return name == "current_password" || name == "new_password" || name == "pass";
}

// True when some secret member, at any depth, still holds something other than the mask.
bool holdsSecret(const Json &value)
{
    if (value.is_object()) {
        for (const auto &[name, member] : value.items()) {
            if (isSecret(name) ? member != "***" : holdsSecret(member))
                return true;
        }
    } else if (value.is_array()) {
        for (const Json &element : value)
            if (holdsSecret(element))
                return true;
    }
    return false;
}

// What the miner's "network" settings could be: the message itself stands in for them, so
// that every shape reaches the DNS change.
void writeChanges(const ServerCommand &command, const Json &message)
{
    using namespace server_command;
    std::visit(Overloaded{
                   [](const ChangePreset &change) {
                       (void)toCompactJson(settingsChange(change));
                       if (change.presetSwitcher)
                           (void)toObjectText(*change.presetSwitcher);
                   },
                   [](const ChangePools &change) { (void)toCompactJson(settingsChange(change)); },
                   [&](const ChangeDns &change) {
                       (void)toCompactJson(settingsChange(change, message));
                       (void)toCompactJson(settingsChange(change, message.value("network", Json())));
                   },
                   [](const ChangePassword &change) { (void)toCompactJson(settingsChange(change)); },
                   [](const auto &) {},
               },
               command);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    (void)redactedServerMessage(text);

    // The agent decodes the text it received, not the raw bytes.
    std::optional<Json> message = tryParseJson(text.toUtf8());
    if (!message)
        return 0;
    Json redacted = *message;
    maskSecretMembers(redacted, kMessageSecretMask);
    if (holdsSecret(redacted)) // a secret would reach the printed line
        std::abort();
    try {
        const ServerCommand command = parseServerCommand(*message);
        writeChanges(command, *message);
    } catch (const Failure &) {
    }
    return 0;
}
