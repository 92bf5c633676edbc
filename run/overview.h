// The configuration overview shown at the start of every pass.
#pragma once

#include <string>

namespace mrak {

// Draws the table of all ten databases' settings on rows 6 to 17, the row of
// dbNumber blinking, and pauses three seconds.
void ShowConfigOverview(const std::string& dbNumber);

}  // namespace mrak
