#pragma once

#include "core/json/json_text.h"

#include <QString>

namespace ravikhub {

/// One firmware build that the catalogue offers for a miner.
struct RavikUpdate {
    QString version;
    QString label;
    QString url; ///< absolute URL of the image; also its key in the firmware cache

    /// Builds an update from one catalogue object; each member must be a text.
    static RavikUpdate parse(const Json &object);
    /// label-version@url
    QString toString() const { return label + QLatin1Char('-') + version + QLatin1Char('@') + url; }

    bool operator==(const RavikUpdate &) const = default;
};

} // namespace ravikhub
