// The stored list of monitored devices, as read back from the preferences.

#include "core/monitor/monitored_list.h"

#include <cstdint>

using namespace ravikhub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)parseMonitoredList(bytes);
    return 0;
}
