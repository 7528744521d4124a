/*
 * Turns a page number into a newly built page, owned by the given parent, and into the name that
 * navigation records use; the two switches must list the pages in the same order.
 */
#include "ui/app/page_factory.h"

#include "ui/debug/debug_view.h"
#include "ui/diagnostics/ping_page.h"
#include "ui/miner/miner_manager_view.h"
#include "ui/monitor/device_manager_page.h"
#include "ui/pages/page_context.h"
#include "ui/settings/settings_view.h"

namespace ravikhub {

QWidget *PageFactory::create(int index, PageContext &context, QWidget *parent)
{
    switch (index) {
    case 0: return new MinerManagerView(context, parent);
    case 1: return new DeviceManagerPage(context, parent);
    case 2: return new SettingsView(context, parent);
    case 3: return new PingPage(context, parent);
    case 4: return new DebugView(context, parent);
    }
    // An index outside 0 to 4 builds nothing and gives null.
    return nullptr;
}

QString PageFactory::name(int index)
{
    switch (index) {
    case 0: return QStringLiteral("MinerRavikOSView");
    case 1: return QStringLiteral("DeviceManagerPage");
    case 2: return QStringLiteral("SettingsView");
    case 3: return QStringLiteral("PingPage");
    case 4: return QStringLiteral("DebugView");
    }
    // The same indexes give a null string here.
    return {};
}

} // namespace ravikhub
