#include "util/working_file.h"

#include <utility>

#include "platform/files.h"
#include "util/file_utils.h"

namespace mrak {

WorkingFile::WorkingFile(std::string name, std::string target) : name_(std::move(name)), target_(std::move(target)) {}

WorkingFile::WorkingFile(WorkingFile&& other) noexcept
    : name_(std::move(other.name_)),
      target_(std::move(other.target_)),
      channel_(std::exchange(other.channel_, 0)),
      exists_(std::exchange(other.exists_, false)) {}

WorkingFile::~WorkingFile() { Discard(); }

void WorkingFile::Open(int channel) {
  exists_ = true;
  OpenFile(name_, FileMode::Output, channel);
  channel_ = channel;
}

CopyOutcome WorkingFile::CopyFrom(const std::string& source) {
  exists_ = true;
  const CopyOutcome outcome = CopyFileSynced(source, name_);
  if (outcome.code != 0) Discard();
  return outcome;
}

void WorkingFile::Finish() {
  if (channel_ == 0) return;
  const int channel = std::exchange(channel_, 0);
  try {
    SyncFile(channel);
  } catch (...) {
    CloseFileQuietly(channel);
    throw;
  }
  CloseFile(channel);
}

void WorkingFile::PutInPlace() {
  Finish();
  RenameFile(name_, target_);
  exists_ = false;
}

void WorkingFile::Remove() {
  if (channel_ != 0) CloseFileQuietly(std::exchange(channel_, 0));
  if (!exists_) return;
  DeleteFile(name_);  // on a failure the end of the WorkingFile tries once more
  exists_ = false;
}

void WorkingFile::Discard() noexcept {
  if (channel_ != 0) CloseFileQuietly(std::exchange(channel_, 0));
  if (!exists_) return;
  exists_ = false;
  try {
    DeleteFile(name_);
  } catch (...) {
    // One that cannot be deleted does no harm: the next run removes it at its start.
  }
}

}  // namespace mrak
