// JSON from outside: the depth-bounded parse, the walks over a parsed value (quoting, compact
// text) and the redaction of a server message.

#include "core/async/failure.h"
#include "core/json/json_text.h"
#include "core/monitor/server_command.h"

#include <cstdint>
#include <cstdlib>

using namespace ravikhub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<Json> value = tryParseJson(bytes);
    bool parsed = false;
    try {
        const Json thrown = parseJson(bytes);
        parsed = true;
        (void)toObjectText(thrown);
    } catch (const Failure &) {
    }
    if (parsed != value.has_value()) // the two forms agree
        std::abort();
    if (value) {
        (void)toObjectText(*value);
        const QByteArray compact = toCompactJson(*value);
        if (!tryParseJson(compact)) // what is written reads back
            std::abort();
    }
    (void)redactedServerMessage(QString::fromUtf8(bytes));
    return 0;
}
