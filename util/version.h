// The version both programs show (m-rak on its title screen too).
#pragma once

#include <string>

namespace mrak {

inline const std::string kVersionText = "0.995";

}  // namespace mrak
