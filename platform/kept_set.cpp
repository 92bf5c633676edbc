/*
 * Holds one process-wide keeping record, shared by reference, and the hook run before a file is
 * created.
 */
#include "platform/kept_set.h"

#include "platform/testing.h"

namespace mrak {

namespace {
NightKeeping gKeeping;
CreationKeeper gCreationKeeper = nullptr;
bool gSkipKeptSets = false;
}  // namespace

NightKeeping& TheNightKeeping() { return gKeeping; }

// Overwrites the record in place, so references from TheNightKeeping stay valid.
void StopNightKeeping() { gKeeping = NightKeeping{}; }

bool KeptSetsWanted() { return !gSkipKeptSets; }

void SkipKeptSets(bool skip) { gSkipKeptSets = skip; }

void SetCreationKeeper(CreationKeeper keeper) { gCreationKeeper = keeper; }

void KeepBeforeCreating(const std::string& name) {
  // The keeper stays set after StopNightKeeping; the cleared flag is what silences it.
  if (gKeeping.on && gCreationKeeper != nullptr) gCreationKeeper(name);
}

}  // namespace mrak
