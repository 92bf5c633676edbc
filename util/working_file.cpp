/*
 * Builds a file under a working name and renames it over its target, so that the target is either
 * the old file or the complete new one. The content is flushed, given its owner and recorded in
 * the kept set before the rename, and the directory is flushed after it; PutInPlace runs these
 * steps for one file or a batch. The channel (0 when none is open), exists_ and ready_ hold how
 * far a file has come, and the destructor uses them to remove one that was not put in place.
 */
#include "util/working_file.h"

#include <utility>

#include "platform/channels.h"
#include "platform/failure.h"
#include "platform/game_directory.h"
#include "util/file_utils.h"
#include "util/kept_set.h"

namespace mrak {

namespace {

// Flushes the data on the channel to disk and closes it; on a failure the
// channel is closed all the same.
void SyncAndClose(int channel) {
  try {
    SyncFile(channel);
  } catch (...) {
    CloseFileQuietly(channel);
    throw;
  }
  CloseFile(channel);
}

}  // namespace

// The name is derived from target before target is moved from. Members are initialised in the
// order the class declares them, so name_ must be declared ahead of target_.
WorkingFile::WorkingFile(std::string target, std::string name)
    : name_(name.empty() ? TemporaryNameFor(target) : std::move(name)), target_(std::move(target)) {}

// The source is left without a channel or a file, so its destructor closes and deletes nothing.
WorkingFile::WorkingFile(WorkingFile&& other) noexcept
    : name_(std::move(other.name_)),
      target_(std::move(other.target_)),
      ownershipFrom_(std::move(other.ownershipFrom_)),
      channel_(std::exchange(other.channel_, 0)),
      exists_(std::exchange(other.exists_, false)),
      ready_(std::exchange(other.ready_, false)) {}

WorkingFile& WorkingFile::operator=(WorkingFile&& other) noexcept {
  if (this == &other) return *this;
  Discard();
  name_ = std::move(other.name_);
  target_ = std::move(other.target_);
  ownershipFrom_ = std::move(other.ownershipFrom_);
  channel_ = std::exchange(other.channel_, 0);
  exists_ = std::exchange(other.exists_, false);
  ready_ = std::exchange(other.ready_, false);
  return *this;
}

WorkingFile::~WorkingFile() { Discard(); }

void WorkingFile::Open(int channel) {
  // Set before the open, so that a file left by an open that fails halfway is deleted too.
  exists_ = true;
  OpenFile(name_, FileMode::Output, channel);
  channel_ = channel;
}

CopyOutcome WorkingFile::CopyFrom(const std::string& source) {
  exists_ = true;
  const CopyOutcome outcome = CopyFile(source, name_);
  if (outcome.code != 0) Discard();
  return outcome;
}

bool WorkingFile::LinkFrom(const std::string& file) {
  exists_ = true;
  if (LinkFile(file, name_)) return true;
  exists_ = false;
  return false;
}

void WorkingFile::Finish() {
  // The channel is cleared first because SyncAndClose closes it even on a failure; Discard must
  // not close it again.
  if (channel_ != 0) SyncAndClose(std::exchange(channel_, 0));
}

void WorkingFile::GiveOwnership() {
  Finish();
  KeepOwnership(name_, ownershipFrom_.empty() ? target_ : ownershipFrom_);
  ready_ = true;
}

void WorkingFile::MakeReady() {
  GiveOwnership();
  // Comes after Finish, since the kept set hashes the content it finds under name_.
  KeepBeforeReplacing({{target_, name_}});
}

void WorkingFile::Rename() {
  if (!ready_) MakeReady();
  RenameFile(name_, target_);
  // The working name is gone, so Discard has nothing left to delete.
  exists_ = false;
}

void WorkingFile::PutInPlace() {
  Rename();
  SyncDirectoryOf(target_);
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

void PutInPlace(std::vector<WorkingFile>& files) {
  // What the kept set keeps of the batch goes to the disk at once.
  std::vector<std::pair<std::string, std::string>> replaced;
  for (WorkingFile& file : files) {
    // A file made ready earlier already has its record.
    if (file.ready_) continue;
    file.GiveOwnership();
    replaced.emplace_back(file.target(), file.name());
  }
  // The whole batch is recorded before the first rename.
  KeepBeforeReplacing(replaced);
  for (WorkingFile& file : files) file.Rename();
  // One flush serves the batch, so its targets must share a directory.
  if (!files.empty()) SyncDirectoryOf(files.back().target());
}

ScratchFile::ScratchFile(std::string name) : name_(std::move(name)) {}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : name_(std::move(other.name_)),
      channel_(std::exchange(other.channel_, 0)),
      exists_(std::exchange(other.exists_, false)) {}

ScratchFile::~ScratchFile() {
  if (channel_ != 0) CloseFileQuietly(std::exchange(channel_, 0));
  if (!exists_) return;
  try {
    DeleteFile(name_);
  } catch (...) {
    // The next run removes a working file that was left.
  }
}

void ScratchFile::Open(int channel) {
  exists_ = true;
  OpenFile(name_, FileMode::Output, channel);
  channel_ = channel;
}

void ScratchFile::Finish() {
  if (channel_ != 0) SyncAndClose(std::exchange(channel_, 0));
}

void ScratchFile::Keep() {
  // Closes without a flush; call Finish first where the content must survive a power cut.
  if (channel_ != 0) CloseFileQuietly(std::exchange(channel_, 0));
  exists_ = false;
}

void ScratchFile::Remove() {
  if (channel_ != 0) CloseFileQuietly(std::exchange(channel_, 0));
  if (!exists_) return;
  DeleteFile(name_);  // on a failure the end of the ScratchFile tries once more
  exists_ = false;
}

}  // namespace mrak
