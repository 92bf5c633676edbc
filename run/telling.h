// The words in which the night report and m-rak --check tell what a night
// does, in one table: the night tells what it did, --check what tonight's run
// would do, from the same outcome of the same passes.
#pragma once

#include <string>

#include "rounds/countdown.h"

namespace mrak {

enum class Telling { Night, Check };

// A database's line, after "db N: ": "counted down, 4 days left" (the night)
// or "counts the round down to 4 days" (--check).
std::string DatabaseText(const std::string& dbNumber, const DatabasePass& pass, Telling telling);

// How the pass met a player file held open for writing, after "db N: ", or ""
// when it did not or the night waited for it in vain (a problem tells that):
// "GAME1.USR was held open for writing by the game (process 4242): the night
// waited 2.5 s for it, ..." (the night) or "GAME1.USR is held open for writing
// by the game (process 4242): the night will wait up to 60 s for it" (--check).
std::string WriterWaitText(const std::string& dbNumber, const DatabasePass& pass, Telling telling);

// A pass's problem with what it meant for the game files: "...; the night
// removed GAME4.KEY" or "...; the night would remove GAME4.KEY".
std::string ProblemText(const PassProblem& problem, Telling telling);

// The problems of the night as a whole.
std::string MissingConfigurationProblem(Telling telling);
// M-Herald was not found, or cannot be started (`why`, from FindProgram).
std::string HeraldProblem(const std::string& program, const std::string& why, Telling telling);
// M-Herald, found as `shownFile`, cannot be started, for `reason`.
std::string HeraldStartProblem(const std::string& program, const std::string& shownFile, const std::string& reason,
                               Telling telling);

}  // namespace mrak
