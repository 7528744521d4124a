#pragma once

#include <QString>

namespace ravikhub {

class AppCore;
class HubWindow;

/// Photographs every page of `window` in the light and the dark look, and the open drawer,
/// into `directory` as <language>-<look>-<n>-<page>.png; then quits the application. Before
/// that it scans the stored scan range once so that the miner list has something to show.
void startScreenshotTour(AppCore &core, HubWindow &window, const QString &directory);

} // namespace ravikhub
