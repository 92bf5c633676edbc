/*
 * Walks the trace forward for renames and, from each one whose target `checked` takes, backward to
 * the nearest earlier step that could empty, write or flush the source file. That single step
 * decides the verdict: a sync passes, anything else is reported.
 */
#include "tests/support/file_trace.h"

#include <fcntl.h>

#include <filesystem>

namespace mrak::testing {

namespace {

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool SamePath(const std::string& a, const std::string& b) {
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

}  // namespace

RenamesRead ReadRenames(const std::vector<TracedFileOperation>& trace,
                        const std::function<bool(const std::string& name)>& checked) {
  RenamesRead read;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].kind != FileOperationKind::Rename) continue;
    const std::string target = BaseName(trace[i].renamedTo);
    if (!checked(target)) continue;
    read.putInPlace.insert(target);
    const std::string& from = trace[i].path;
    // Stays false when the search back finds no such step, so a rename with no sync of its source
    // in the trace is reported too.
    bool synced = false;
    for (std::size_t j = i; j-- > 0;) {
      const FileOperationKind kind = trace[j].kind;
      // An open only for reading (giving the file its owners) writes nothing.
      const bool opensForWriting = kind == FileOperationKind::Open && (trace[j].flags & O_ACCMODE) != O_RDONLY;
      // Write, sync, rename passes; sync, write, rename does not, because going back the write is
      // met before the sync.
      if (!SamePath(trace[j].path, from) ||
          (!opensForWriting && kind != FileOperationKind::Write && kind != FileOperationKind::Sync)) {
        continue;
      }
      synced = kind == FileOperationKind::Sync;
      break;
    }
    if (!synced) {
      read.unsynced.push_back(target + " was put in place from " + BaseName(from) +
                              " without a sync after the last write to it");
    }
  }
  return read;
}

}  // namespace mrak::testing
