#pragma once

#include "core/json/json_text.h"
#include "core/miner/miner_ravikos.h"

#include <vector>

namespace ravikhub {

/// Column titles of the exported miner list, in order.
QStringList minerExportColumns();
/// One miner's exported fields in column order; empty texts where the miner has not told.
QStringList minerExportRow(const MinerRavikOS &miner);

/// JSON array of miners: "address", the five info members once known, "fwVersion" (null
/// when none) and "updates".
Json minersToJson(const std::vector<MinerPtr> &miners);
/// Whether control characters in the fields are kept (a file: quoted fields may hold line
/// breaks) or escaped (text printed on a terminal, see visibleText).
enum class CsvControls { Kept, Escaped };
/// CSV with a header line; every field quoted, quotes doubled.
QString minersToCsv(const std::vector<MinerPtr> &miners, CsvControls controls = CsvControls::Kept);

} // namespace ravikhub
