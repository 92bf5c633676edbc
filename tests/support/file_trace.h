// The file-operation trace (platform/testing.h) read for the order of a
// replacement's steps: every file put in place by a rename was flushed to
// disk after the last write to it.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/testing.h"

namespace mrak::testing {

struct RenamesRead {
  std::set<std::string> putInPlace;  // the names renamed into place (the target's last path part)
  // One sentence for each rename that came before a sync of the file renamed
  // after its last write (or its opening for writing, which may have emptied it).
  std::vector<std::string> unsynced;
};

// Reads the renames of the trace whose target's name `checked` takes.
RenamesRead ReadRenames(const std::vector<TracedFileOperation>& trace,
                        const std::function<bool(const std::string& name)>& checked);

}  // namespace mrak::testing
