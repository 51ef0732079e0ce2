#pragma once

#include "imaging/metafile/MetafilePlayer.h"

#include <cstdint>
#include <span>

namespace nuvarel::metafile {

// Plays the records that follow a Windows metafile's header onto `player` until the EOF
// record, a broken record, MaxRecords, or the player's painting budget.
void playWindowsRecords(std::span<const std::uint8_t> records, Player& player);

} // namespace nuvarel::metafile
