#pragma once

#include "imaging/metafile/MetafilePlayer.h"

#include <cstdint>
#include <span>

namespace nuvarel::metafile {

// Plays the records of an enhanced metafile, header record first, onto `player` until the
// EOF record, a broken record, MaxRecords, or the player's painting budget.
void playEnhancedRecords(std::span<const std::uint8_t> file, Player& player);

} // namespace nuvarel::metafile
