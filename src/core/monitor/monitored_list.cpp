#include "core/monitor/monitored_list.h"

#include "core/json/json_text.h"

namespace ravikhub {

std::optional<QStringList> parseMonitoredList(const QByteArray &stored)
{
    const std::optional<Json> list = tryParseJson(stored);
    if (!list || !list->is_array())
        return std::nullopt;
    QStringList addresses;
    addresses.reserve(qsizetype(list->size()));
    for (const Json &element : *list) {
        if (!element.is_string())
            return std::nullopt;
        addresses << toQString(element);
    }
    return addresses;
}

} // namespace ravikhub
