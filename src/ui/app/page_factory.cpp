/*
 * Maps a page index from 0 to 4 to a newly built page widget and to the page's name. The first
 * four pages are placeholders built from that name, so create() and name() must keep the same
 * numbering.
 */
#include "app/page_factory.h"

#include "app/page_context.h"
#include "app/placeholder_page.h"
#include "debug/debug_view.h"

namespace ravikhub {

QWidget *PageFactory::create(int index, PageContext &context, QWidget *parent)
{
    switch (index) {
    case 0: return new PlaceholderPage(name(0), context, parent);
    case 1: return new PlaceholderPage(name(1), context, parent);
    case 2: return new PlaceholderPage(name(2), context, parent);
    case 3: return new PlaceholderPage(name(3), context, parent);
    case 4: return new DebugView(context, parent);
    }
    // An index outside 0 to 4 yields null here and an empty string from name().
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
    return {};
}

} // namespace ravikhub
