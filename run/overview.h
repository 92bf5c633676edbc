// The configuration overview shown at the start of every pass.
#pragma once

#include <string>

#include "config/database_config.h"

namespace mrak {

// Draws the table of all ten databases' settings on rows 6 to 17, the row of
// dbNumber blinking, and pauses three seconds. Gives the reading of dbNumber's
// row, as it was read (before a row that cannot be played is blanked).
DatabaseConfig ShowConfigOverview(const std::string& dbNumber);

}  // namespace mrak
