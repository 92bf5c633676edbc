// Snapshots: the screen as plain text, as the run writes it when standard
// output is not a terminal (25 UTF-8 lines without trailing blanks, then a line
// holding only a form feed), split back into screens of code page 437 bytes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mrak::testing {

// One snapshot: rows 1 to 25 as code page 437 bytes, trailing blanks removed.
struct Snapshot {
  std::vector<std::string> rows;
  // Columns from..to (1-based, inclusive) of a row, blanks past its end.
  std::string Slice(int row, int from, int to) const;
};

// Splits output into its snapshots: each 25 lines and then a line holding
// only a form feed. Lines outside snapshots go to `other`; a malformed
// snapshot or a line that is not made of screen glyphs is described in `problem`.
std::vector<Snapshot> ParseSnapshots(const std::string& out, std::vector<std::string>* other, std::string* problem);

// Bytes below 32 other than the line end and the form feed, and 127, as "offset:value ".
std::string ControlBytesIn(const std::string& text);

// Runs `action` in this process with the screen presented as snapshots and
// gives what was written meanwhile: the snapshots of its pauses, without the
// one a stop would add. The screen is a bare model again afterwards, also when
// `action` throws.
std::string SnapshotsTakenDuring(const std::function<void()>& action);

}  // namespace mrak::testing
