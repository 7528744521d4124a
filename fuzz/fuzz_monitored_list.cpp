// The stored list of monitored devices, as read back from the preferences and checked entry
// by entry: every entry is kept, refused or named a repeat, and a kept one is an address.

#include "core/monitor/monitored_list.h"

#include <cstdint>
#include <cstdlib>

using namespace ravikhub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QStringList> entries = parseMonitoredList(bytes);
    if (!entries)
        return 0;
    const CheckedMonitoredList checked = checkMonitoredList(*entries);
    if (checked.addresses.size() + checked.refused.size() + checked.repeated.size() != entries->size())
        std::abort();
    for (const QString &address : checked.addresses)
        if (!isMonitoredAddress(address) || monitoredMinerKey(address).isEmpty())
            std::abort();
    for (const QString &entry : checked.refused)
        if (isMonitoredAddress(entry) || quotedEntry(entry).size() > 64 * 6 + 3)
            std::abort();
    return 0;
}
